#include "login/IdentityFile.h"

#include "Encodings.h"
#include "terminal/Descriptors.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TarnisTool {

namespace {

// Every form tells at its beginning whether it is encrypted.
constexpr std::size_t beginning = 512;

// Of the keys that are in use the longest have a quarter of it.
constexpr std::size_t longestKey = 65'536;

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

/// Reads until the secret is full or the file ends. False: errno says why.
bool readInto(Secret& secret, int file)
{
    for (;;) {
        char character = 0;
        const ssize_t count = ::read(file, &character, 1);
        if (count < 0 && errno == EAGAIN) {
            // A writer has the pipe open and has not written yet. Without a writer, the read would
            // have ended.
            pollfd ready{file, POLLIN, 0};
            static_cast<void>(::poll(&ready, 1, -1));
        } else if (count < 0 && errno != EINTR) {
            return false;
        }
        if (count == 0 || (count > 0 && !secret.append(character))) {
            return true;
        }
    }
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
    // Without O_NONBLOCK a pipe that nobody writes to would hold the program up for ever.
    const Posix::FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status = {};
    if (!file.isOpen() || ::fstat(file.get(), &status) != 0) {
        result.problem = std::strerror(errno);
        return result;
    }
    const bool isPipe = S_ISFIFO(status.st_mode);
    if (!isPipe && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        result.problem = "this is no file";
        return result;
    }
    Secret content(isPipe ? longestKey : beginning);
    if (!readInto(content, file.get())) {
        result.problem = std::strerror(errno);
        return result;
    }
    const std::string_view text = content.text();
    if (!contains(text, "PRIVATE KEY-----")) {
        result.problem = "this is no private key file";
    }
    result.isEncrypted = isEncryptedOpenSshKey(text) || isEncryptedPemKey(text);
    if (isPipe) {
        result.content = std::move(content);
    }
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
