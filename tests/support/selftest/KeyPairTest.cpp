#include "support/KeyPair.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <stdexcept>
#include <string>

namespace TarnisTest {
namespace {

struct KeyForm
{
    KeyType type;
    KeyFormat format;
    const char* firstLine;
    ssh_keytypes_e libsshType;
};

void PrintTo(const KeyForm& form, std::ostream* out)
{
    *out << keyTypeName(form.type) << " " << form.firstLine;
}

class KeyForms : public testing::TestWithParam<KeyForm>
{};

// Reads the private file with libssh: SSH_KEYTYPE_UNKNOWN when it cannot.
ssh_keytypes_e readWithLibssh(const KeyPair& key, const char* passPhrase)
{
    ssh_key read = nullptr;
    if (ssh_pki_import_privkey_file(key.privatePath.c_str(), passPhrase, nullptr, nullptr, &read) !=
        SSH_OK) {
        return SSH_KEYTYPE_UNKNOWN;
    }
    const ssh_keytypes_e type = ssh_key_type(read);
    ssh_key_free(read);
    return type;
}

TEST_P(KeyForms, CanBeReadWithoutPassPhrase)
{
    const TemporaryDirectory directory;
    const KeyPair key = generateKey(directory, "key", GetParam().type, GetParam().format);
    EXPECT_EQ(key.privateText.rfind(GetParam().firstLine, 0), 0U) << key.privateText;
    EXPECT_EQ(readWithLibssh(key, nullptr), GetParam().libsshType);
    EXPECT_EQ(key.fingerprint.rfind("SHA256:", 0), 0U);
    EXPECT_EQ(readFile(key.publicPath).rfind(key.publicLine, 0), 0U);
    EXPECT_EQ(key.publicLine.substr(key.publicLine.find(' ') + 1), key.publicBase64);
}

TEST_P(KeyForms, CanBeReadOnlyWithItsPassPhrase)
{
    const TemporaryDirectory directory;
    const KeyPair key =
        generateKey(directory, "key", GetParam().type, GetParam().format, "long enough");
    EXPECT_EQ(readWithLibssh(key, "long enough"), GetParam().libsshType);
    EXPECT_EQ(readWithLibssh(key, "not this"), SSH_KEYTYPE_UNKNOWN);
}

const char* const kOpenSshLine = "-----BEGIN OPENSSH PRIVATE KEY-----";

INSTANTIATE_TEST_SUITE_P(
    All, KeyForms,
    testing::Values(
        KeyForm{KeyType::Ed25519, KeyFormat::OpenSsh, kOpenSshLine, SSH_KEYTYPE_ED25519},
        KeyForm{KeyType::Ed25519, KeyFormat::Pkcs8, "-----BEGIN ", SSH_KEYTYPE_ED25519},
        KeyForm{KeyType::Ecdsa, KeyFormat::OpenSsh, kOpenSshLine, SSH_KEYTYPE_ECDSA_P256},
        KeyForm{KeyType::Ecdsa, KeyFormat::Pem, "-----BEGIN EC PRIVATE KEY-----",
                SSH_KEYTYPE_ECDSA_P256},
        KeyForm{KeyType::Ecdsa, KeyFormat::Pkcs8, "-----BEGIN ", SSH_KEYTYPE_ECDSA_P256},
        KeyForm{KeyType::Rsa, KeyFormat::OpenSsh, kOpenSshLine, SSH_KEYTYPE_RSA},
        KeyForm{KeyType::Rsa, KeyFormat::Pem, "-----BEGIN RSA PRIVATE KEY-----", SSH_KEYTYPE_RSA},
        KeyForm{KeyType::Rsa, KeyFormat::Pkcs8, "-----BEGIN ", SSH_KEYTYPE_RSA}));

TEST(KeyPair, HasNoPemFormForEd25519)
{
    const TemporaryDirectory directory;
    EXPECT_THROW(generateKey(directory, "key", KeyType::Ed25519, KeyFormat::Pem),
                 std::invalid_argument);
}

TEST(KeyPair, ReportsThatTheKeyCouldNotBeMade)
{
    const TemporaryDirectory directory;
    EXPECT_THROW(generateKey(directory, "missing/key"), std::runtime_error);
}

} // namespace
} // namespace TarnisTest
