#include "integration/session/SessionSteps.h"
#include "support/TcpProxy.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

namespace TarnisTest {

using namespace Tarnis;
using namespace std::string_literals;

namespace {

using Result = AuthenticateUserResult;

constexpr const char* kPassPhrase = "an open secret";

/// One form of key file, with a pass phrase and without.
struct KeyForm
{
    KeyType type;
    KeyFormat format;
};

std::string formName(const ::testing::TestParamInfo<KeyForm>& info)
{
    static constexpr const char* formats[] = {"OpenSsh", "Pem", "Pkcs8"};
    return keyTypeName(info.param.type) + formats[static_cast<int>(info.param.format)];
}

class PrivateKey : public OpenSshTest
{
protected:
    /// Connects through a line that counts what the client says.
    void connectCounted()
    {
        line_.emplace(server().port());
        address(session(), line_->port(), server().user());
        ASSERT_TRUE(connectTrusting(session())) << session().getLastError();
        // An answer of the server tells that everything sent before has passed the line.
        EXPECT_EQ(authenticate(session(), UserAuthenticatorNone()), Result::Denied);
    }

    std::optional<Result> tryFile(const std::string& path, const std::string& passPhrase = "")
    {
        return authenticate(session(), UserAuthenticatorPrivateKeyFile(path, passPhrase));
    }

    std::optional<Result> tryText(const std::string& text, const std::string& passPhrase = "")
    {
        return authenticate(session(), UserAuthenticatorPrivateKey(text, passPhrase));
    }

    /// The key is denied both as text and as file, without a word to the server.
    void expectUnusable(const KeyPair& key, const std::string& passPhrase)
    {
        const auto before = line_->forwardedBytes(TcpProxy::ToServer);
        EXPECT_EQ(tryFile(key.privatePath, passPhrase), Result::Denied);
        EXPECT_EQ(tryText(key.privateText, passPhrase), Result::Denied);
        EXPECT_EQ(line_->forwardedBytes(TcpProxy::ToServer), before);
        EXPECT_EQ(session().getState(), RemoteSessionState::UserAuthenticating);
    }

    /// The key opens a session both as text and as file.
    void expectUsable(const KeyPair& key, const std::string& passPhrase)
    {
        EXPECT_EQ(tryFile(key.privatePath, passPhrase), Result::Success)
            << session().getLastError();
        EXPECT_EQ(session().getState(), RemoteSessionState::Authenticated);
        EXPECT_TRUE(runsCommands(session()));
        ASSERT_TRUE(session().disconnect());
        ASSERT_TRUE(connectTrusting(session())) << session().getLastError();
        EXPECT_EQ(tryText(key.privateText, passPhrase), Result::Success)
            << session().getLastError();
        EXPECT_TRUE(runsCommands(session()));
    }

    const TemporaryDirectory& directory() const { return directory_; }

private:
    TemporaryDirectory directory_;
    std::optional<TcpProxy> line_;
};

class PrivateKeyForm : public PrivateKey, public ::testing::WithParamInterface<KeyForm>
{
protected:
    KeyPair makeAuthorizedKey(const std::string& passPhrase)
    {
        KeyPair key =
            generateKey(directory(), "key", GetParam().type, GetParam().format, passPhrase);
        OpenSshOptions options;
        options.authorizedKeys = {key.publicLine};
        startServer(options);
        connectCounted();
        return key;
    }
};

TEST_P(PrivateKeyForm, OpensASessionWithoutAPassPhrase)
{
    const KeyPair key = makeAuthorizedKey("");
    expectUsable(key, "");
}

TEST_P(PrivateKeyForm, OpensASessionThoughAPassPhraseIsGivenThatItDoesNotNeed)
{
    const KeyPair key = makeAuthorizedKey("");
    expectUsable(key, kPassPhrase);
}

TEST_P(PrivateKeyForm, OpensASessionWithItsPassPhrase)
{
    const KeyPair key = makeAuthorizedKey(kPassPhrase);
    expectUsable(key, kPassPhrase);
}

TEST_P(PrivateKeyForm, IsDeniedUnlessThePassPhraseIsRight)
{
    const KeyPair key = makeAuthorizedKey(kPassPhrase);
    expectUnusable(key, "an open secre");
    expectUnusable(key, "something else");
    expectUnusable(key, "");
    expectUnusable(key, kPassPhrase + "\0and more"s);
    EXPECT_EQ(tryFile(key.privatePath, kPassPhrase), Result::Success);
}

INSTANTIATE_TEST_SUITE_P(Forms, PrivateKeyForm,
                         ::testing::Values(KeyForm{KeyType::Ed25519, KeyFormat::OpenSsh},
                                           KeyForm{KeyType::Ed25519, KeyFormat::Pkcs8},
                                           KeyForm{KeyType::Ecdsa, KeyFormat::OpenSsh},
                                           KeyForm{KeyType::Ecdsa, KeyFormat::Pem},
                                           KeyForm{KeyType::Ecdsa, KeyFormat::Pkcs8},
                                           KeyForm{KeyType::Rsa, KeyFormat::OpenSsh},
                                           KeyForm{KeyType::Rsa, KeyFormat::Pem},
                                           KeyForm{KeyType::Rsa, KeyFormat::Pkcs8}),
                         formName);

TEST_F(PrivateKey, IsDeniedWhenTheServerDoesNotKnowIt)
{
    connectCounted();
    const KeyPair stranger = generateKey(directory(), "stranger");
    EXPECT_EQ(tryFile(stranger.privatePath), Result::Denied);
    EXPECT_EQ(tryText(stranger.privateText), Result::Denied);
    EXPECT_EQ(session().getState(), RemoteSessionState::UserAuthenticating);
    EXPECT_EQ(tryFile(server().clientKey().privatePath), Result::Success);
}

TEST_F(PrivateKey, IsDeniedWhenItIsNone)
{
    connectCounted();
    const std::string& text = server().clientKey().privateText;
    KeyPair broken;
    for (const std::string& content :
         {""s, "garbage"s, "\n"s, std::string(100'000, 'A'), text.substr(0, text.size() / 2),
          server().clientKey().publicLine + "\n",
          "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n"s,
          "-----BEGIN RSA PRIVATE KEY-----\n!!!!\n-----END RSA PRIVATE KEY-----\n"s}) {
        SCOPED_TRACE(content.substr(0, 40));
        broken.privateText = content;
        broken.privatePath = directory().write("broken", content);
        expectUnusable(broken, "");
        expectUnusable(broken, kPassPhrase);
    }
    EXPECT_EQ(tryText(text), Result::Success);
}

TEST_F(PrivateKey, IsDeniedWhenItsFileCannotBeRead)
{
    connectCounted();
    EXPECT_EQ(tryFile(directory().file("missing")), Result::Denied);
    EXPECT_EQ(tryFile(directory().path().string()), Result::Denied);
    EXPECT_EQ(tryFile(""), Result::Denied);
    EXPECT_EQ(tryFile(server().clientKey().privatePath + "/"), Result::Denied);
    EXPECT_EQ(session().getState(), RemoteSessionState::UserAuthenticating);
    EXPECT_EQ(tryFile(server().clientKey().privatePath), Result::Success);
}

TEST_F(PrivateKey, IsDeniedWhenAPathOrTextHoldsANulByte)
{
    connectCounted();
    const KeyPair& key = server().clientKey();
    EXPECT_EQ(tryFile(key.privatePath + "\0"s), Result::Denied);
    EXPECT_EQ(tryFile(key.privatePath + "\0.old"s), Result::Denied);
    EXPECT_EQ(tryText(key.privateText + "\0"s), Result::Denied);
    EXPECT_EQ(tryText(key.privateText + "\0more"s), Result::Denied);
    EXPECT_EQ(tryText(key.privateText, "\0"s), Result::Denied);
    EXPECT_EQ(tryText(key.privateText), Result::Success);
}

TEST_F(PrivateKey, IsReadFromItsFileAtEveryAttempt)
{
    connectCounted();
    const KeyPair stranger = generateKey(directory(), "key");
    EXPECT_EQ(tryFile(stranger.privatePath), Result::Denied);
    directory().write("key", server().clientKey().privateText);
    EXPECT_EQ(tryFile(stranger.privatePath), Result::Success);
}

TEST_F(PrivateKey, IsOfferedOnlyWhileTheUserIsToBeAuthenticated)
{
    const UserAuthenticatorPrivateKeyFile right(server().clientKey().privatePath, "");
    EXPECT_EQ(session().userAuthenticate(right), nullptr);
    EXPECT_EQ(session().getState(), RemoteSessionState::Disconnected);

    ASSERT_TRUE(session().connect());
    EXPECT_EQ(session().userAuthenticate(right), nullptr);
    EXPECT_EQ(session().getState(), RemoteSessionState::HostAuthenticating);

    ASSERT_NE(session().hostAuthenticate(HostAuthenticatorNone()), nullptr);
    ASSERT_EQ(authenticate(session(), right), Result::Success);
    EXPECT_EQ(session().userAuthenticate(right), nullptr);
    EXPECT_EQ(session().userAuthenticate(UserAuthenticatorNone()), nullptr);
    EXPECT_EQ(session().getState(), RemoteSessionState::Authenticated);
}

TEST_F(PrivateKey, IsNeededWhereNothingElseLetsTheUserIn)
{
    ASSERT_TRUE(connectTrusting(session()));
    EXPECT_EQ(authenticate(session(), UserAuthenticatorNone()), Result::Denied);
    EXPECT_EQ(session().getState(), RemoteSessionState::UserAuthenticating);
    EXPECT_EQ(authenticate(session(), UserAuthenticatorPassword("any")), Result::Denied);
    EXPECT_EQ(session().getState(), RemoteSessionState::UserAuthenticating);
    EXPECT_EQ(offerKey(session(), server().clientKey()), Result::Success);
}

TEST_F(PrivateKey, AnswersWithTheResponseThatBelongsToIt)
{
    ASSERT_TRUE(connectTrusting(session()));
    const auto isA = [this](const UserAuthenticator& authenticator, auto* type) {
        const auto response = session().userAuthenticate(authenticator);
        return dynamic_cast<decltype(type)>(response.get()) != nullptr;
    };
    const UserAuthenticatorResponseNone* const none = nullptr;
    const UserAuthenticatorResponsePassword* const password = nullptr;
    const UserAuthenticatorResponsePrivateKey* const text = nullptr;
    const UserAuthenticatorResponsePrivateKeyFile* const file = nullptr;
    const UserAuthenticatorResponsePrivateKeyAuto* const automatic = nullptr;
    EXPECT_TRUE(isA(UserAuthenticatorNone(), none));
    EXPECT_TRUE(isA(UserAuthenticatorPassword("any"), password));
    EXPECT_TRUE(isA(UserAuthenticatorPrivateKey("garbage", ""), text));
    EXPECT_TRUE(isA(UserAuthenticatorPrivateKeyFile("/nowhere", ""), file));
    EXPECT_TRUE(isA(UserAuthenticatorPrivateKeyAuto(), automatic));
}

} // namespace

} // namespace TarnisTest
