#include "login/IdentityFile.h"

#include "Base64.h"
#include "login/SshFields.h"
#include "terminal/FileDescriptor.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace TarnisTool {

namespace {

// Every form tells at its beginning whether it is encrypted.
constexpr std::size_t beginning = 512;

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

/// OpenSSH's own form names the cipher in its first field.
bool isEncryptedOpenSshKey(std::string_view text)
{
    constexpr std::string_view firstLine = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    constexpr std::string_view magic("openssh-key-v1\0", 15);
    // Base64 for 48 bytes: the magic, the length of the cipher's name and any name there is.
    constexpr std::size_t enough = 64;

    const auto begin = text.find(firstLine);
    if (begin == std::string_view::npos) {
        return false;
    }
    const auto key = decodeBase64(text.substr(begin + firstLine.size(), enough));
    if (!key || key->compare(0, magic.size(), magic) != 0) {
        return false;
    }
    return firstField(std::string_view(*key).substr(magic.size())) != "none";
}

/// The older forms say so in their headers.
bool isEncryptedPemKey(std::string_view text)
{
    return contains(text, "-----BEGIN ENCRYPTED PRIVATE KEY-----") ||
           contains(text, "Proc-Type: 4,ENCRYPTED");
}

/// As libssh finds it: HOME counts only for a user without an account.
std::string homeDirectory()
{
    constexpr std::size_t ample = 16384;
    std::array<char, ample> buffer{};
    passwd account{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &account, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        return found->pw_dir;
    }
    const char* const home = std::getenv("HOME");
    return home != nullptr ? home : "";
}

} // namespace

IdentityFile IdentityFile::inspect(const std::string& path)
{
    IdentityFile result;
    std::array<char, beginning> buffer{};
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const ssize_t count = file.isOpen() ? ::read(file.get(), buffer.data(), buffer.size()) : -1;
    if (count < 0) {
        result.problem = std::strerror(errno);
        return result;
    }
    const std::string_view text(buffer.data(), static_cast<std::size_t>(count));
    if (!contains(text, "PRIVATE KEY-----")) {
        result.problem = "this is no private key file";
    }
    result.isEncrypted = isEncryptedOpenSshKey(text) || isEncryptedPemKey(text);
    // Of a key that is not encrypted, part of the secret itself was just read.
    ::explicit_bzero(buffer.data(), buffer.size());
    return result;
}

std::vector<std::string> encryptedDefaultKeys()
{
    std::vector<std::string> encrypted;
    for (const char* const name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        std::string path = homeDirectory() + "/.ssh/" + name;
        if (IdentityFile::inspect(path).isEncrypted) {
            encrypted.push_back(std::move(path));
        }
    }
    return encrypted;
}

} // namespace TarnisTool
