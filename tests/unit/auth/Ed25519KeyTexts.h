#pragma once

namespace TarnisTest {

/// The example of RFC 8410, and the same key in other forms as `openssl pkey -aes256` and
/// `ssh-keygen -y` read them.
inline constexpr const char* kPkcs8Key =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n"
    "-----END PRIVATE KEY-----\n";

inline constexpr const char* kEncryptedPkcs8Key =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIGbMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAhG1DnE4/jckQICCAAw\n"
    "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEENilC59uk5XCeXvm9efhBh4EQEMk\n"
    "lyvsyY8aIJfXlv2bObY2QDoAjdM/podavdYKMSyrGmfuApSbXMcITnfWaexDo0mp\n"
    "Sjii+W3NQuyOYJ3OkzE=\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";
inline constexpr const char* kKeyPassPhrase = "an open secret";

inline constexpr const char* kOpenSshKey =
    "-----BEGIN OPENSSH PRIVATE KEY-----\n"
    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtz\n"
    "c2gtZWQyNTUxOQAAACAZv0QJaYTN/oVBusFn3DuWyFCGqjC2tssMXDitcDFm4QAA\n"
    "AIgAAAAAAAAAAAAAAAtzc2gtZWQyNTUxOQAAACAZv0QJaYTN/oVBusFn3DuWyFCG\n"
    "qjC2tssMXDitcDFm4QAAAEDU7nLb+RNYStW22PH3afitOv58KMvx1Pvgl6iPRHVY\n"
    "Qhm/RAlphM3+hUG6wWfcO5bIUIaqMLa2ywxcOK1wMWbhAAAAAAECAwQF\n"
    "-----END OPENSSH PRIVATE KEY-----\n";

/// A key of the same size, for key agreement only.
inline constexpr const char* kX25519Key =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VuBCIEIDhmZ8cJgnB5f/qyYlll4yrlL9H9JK7G5xPMWJphLZNN\n"
    "-----END PRIVATE KEY-----\n";

} // namespace TarnisTest
