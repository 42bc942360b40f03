// How the program logs in, with everything that a user can give it.

#include "support/OpenSshServer.h"
#include "support/PasswordSshServer.h"
#include "support/RequireServer.h"
#include "support/ScriptedServer.h"
#include "support/SshAgent.h"
#include "tool/ToolTest.h"

#include <filesystem>

#include <sys/stat.h>

namespace TarnisTest {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr const char* kPassPhrase = "a pass phrase";

/// Servers that every login is tried on.
class LoginTest : public ToolTest
{
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        if (IsSkipped() || !requireServer(OpenSshServer::availability())) {
            return;
        }
        encryptedKey_ =
            generateKey(home(), "encrypted", KeyType::Ed25519, KeyFormat::OpenSsh, kPassPhrase);
        strangerKey_ = generateKey(home(), "stranger");
        OpenSshOptions options;
        options.authorizedKeys = {encryptedKey_.publicLine};
        server_ = std::make_unique<OpenSshServer>(options);
        trust(server_->port(), server_->hostPublicKeyBase64());
    }

    /// `tarnis exec` with these options, on the server that takes keys only.
    ToolSetup login(std::vector<std::string> options) const
    {
        return loginTo(server_->port(), server_->user(), std::move(options));
    }

    static ToolSetup loginTo(std::uint16_t port, const std::string& user,
                             std::vector<std::string> options)
    {
        ToolSetup setup;
        setup.arguments = std::move(options);
        setup.arguments.insert(setup.arguments.begin(), {"exec", target(port, user)});
        setup.arguments.insert(setup.arguments.end(), {"--", "echo in"});
        return setup;
    }

    void expectIn(const ToolSetup& setup) const
    {
        const ToolResult result = run(setup);
        EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
        EXPECT_EQ(result.output, "in\n");
    }

    KeyPair encryptedKey_;
    KeyPair strangerKey_;
    std::unique_ptr<OpenSshServer> server_;
};

TEST_F(LoginTest, WithANamedKey)
{
    expectIn(login({"--identity", server_->clientKey().privatePath}));
}

TEST_F(LoginTest, TakesNoSecretFromAnArgument)
{
    for (const char* const option : {"--password", "--passphrase"}) {
        const std::string joined = std::string(option) + "=sesame";
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{option, "sesame"}, std::vector<std::string>{joined}}) {
            const ToolResult result = run(login(words));
            EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(words);
            EXPECT_EQ(result.output, "");
            EXPECT_THAT(result.errorOutput, HasSubstr(option));
            EXPECT_THAT(result.errorOutput, testing::Not(HasSubstr("sesame")));
            EXPECT_EQ(lineCount(result.errorOutput), 1U);
        }
    }
}

TEST_F(LoginTest, WithTheSecondOfTwoNamedKeys)
{
    expectIn(login({"-i", strangerKey_.privatePath, "-i", server_->clientKey().privatePath}));
}

TEST_F(LoginTest, WithAKeyThatComesThroughAPipe)
{
    ToolSetup setup = login({"-i", "/dev/fd/7"});
    setup.descriptors[7] = readFile(server_->clientKey().privatePath);
    expectIn(setup);
}

TEST_F(LoginTest, WithAnEncryptedKeyThatComesThroughAPipe)
{
    ToolSetup setup = login({"-i", "/dev/fd/7", "--passphrase-env", "PHRASE"});
    setup.environment = {std::string("PHRASE=") + kPassPhrase};
    setup.descriptors[7] = readFile(encryptedKey_.privatePath);
    expectIn(setup);
}

TEST_F(LoginTest, WaitsForNobodyToOpenAPipe)
{
    const std::string pipe = home().file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const ToolResult asKey = run(login({"-i", pipe}));
    EXPECT_EQ(asKey.exitCode, 255) << asKey.errorOutput;
    EXPECT_THAT(asKey.errorOutput, HasSubstr("this is no private key file"));
    const ToolResult asHosts = run(login({"--known-hosts", pipe}));
    EXPECT_EQ(asHosts.exitCode, 2) << asHosts.errorOutput;
    EXPECT_THAT(asHosts.errorOutput, HasSubstr("cannot be a known-hosts file: it is a pipe"));
}

TEST_F(LoginTest, WithADefaultKey)
{
    std::filesystem::copy(server_->clientKey().privatePath, home().file(".ssh/id_ed25519"));
    expectIn(login({}));
}

TEST_F(LoginTest, WithTheAgent)
{
    SshAgent agent;
    agent.add(strangerKey_);
    agent.add(server_->clientKey());
    ToolSetup setup = login({});
    setup.environment = {"SSH_AUTH_SOCK=" + agent.socketPath()};
    expectIn(setup);
}

TEST_F(LoginTest, WithAPassPhraseFromADescriptor)
{
    ToolSetup setup = login({"-i", encryptedKey_.privatePath, "--passphrase-fd", "7"});
    setup.descriptors[7] = std::string(kPassPhrase) + "\n";
    expectIn(setup);
}

TEST_F(LoginTest, WithAPassPhraseFromTheEnvironment)
{
    ToolSetup setup = login({"-i", encryptedKey_.privatePath, "--passphrase-env", "PHRASE"});
    setup.environment = {std::string("PHRASE=") + kPassPhrase};
    expectIn(setup);
}

TEST_F(LoginTest, WithAPassPhraseForEveryFormOfKey)
{
    constexpr std::pair<KeyType, KeyFormat> forms[] = {{KeyType::Rsa, KeyFormat::OpenSsh},
                                                       {KeyType::Rsa, KeyFormat::Pem},
                                                       {KeyType::Rsa, KeyFormat::Pkcs8},
                                                       {KeyType::Ed25519, KeyFormat::Pkcs8}};
    for (const auto& [type, format] : forms) {
        const std::string name = keyTypeName(type) + std::to_string(static_cast<int>(format));
        const KeyPair key = generateKey(home(), name, type, format, kPassPhrase);
        OpenSshOptions options;
        options.authorizedKeys = {key.publicLine};
        const OpenSshServer server(options);
        trust(server.port(), server.hostPublicKeyBase64());
        ToolSetup setup = loginTo(server.port(), server.user(), {"-i", key.privatePath});
        setup.hasTerminal = true;
        const auto tool = start(setup);
        ASSERT_TRUE(tool->waitForScreen("Pass phrase for the key " + key.privatePath + ": "));
        tool->type(std::string(kPassPhrase) + "\n");
        EXPECT_EQ(tool->wait(), 0) << tool->errorOutput();
    }
}

TEST_F(LoginTest, AsksAgainForAPassPhraseThatDoesNotFit)
{
    // The server's denial of the first key must not be taken for a word about the second.
    ToolSetup setup = login({"-i", strangerKey_.privatePath, "-i", encryptedKey_.privatePath});
    setup.hasTerminal = true;
    const auto tool = start(setup);
    ASSERT_TRUE(tool->waitForScreen("Pass phrase for the key "));
    tool->type("wrong\n");
    ASSERT_TRUE(tool->waitForScreen("That is not it.\r\nPass phrase for the key "));
    tool->type(std::string(kPassPhrase) + "\n");
    EXPECT_EQ(tool->wait(), 0) << tool->errorOutput();
    EXPECT_THAT(tool->screen(), Not(HasSubstr(kPassPhrase)));
}

TEST_F(LoginTest, DoesNotAskAgainWhenTheServerRefusesTheKey)
{
    const KeyPair key =
        generateKey(home(), "other", KeyType::Ed25519, KeyFormat::OpenSsh, kPassPhrase);
    ToolSetup setup = login({"-i", strangerKey_.privatePath, "-i", key.privatePath});
    setup.hasTerminal = true;
    const auto tool = start(setup);
    ASSERT_TRUE(tool->waitForScreen("Pass phrase for the key "));
    tool->type(std::string(kPassPhrase) + "\n");
    EXPECT_EQ(tool->wait(), 255);
    EXPECT_THAT(tool->errorOutput(), HasSubstr("key " + key.privatePath + ": denied"));
}

TEST_F(LoginTest, SaysInTheFailuresOneLineThatAGivenPassPhraseDoesNotFit)
{
    ToolSetup setup = login({"-i", encryptedKey_.privatePath, "--passphrase-env", "PHRASE"});
    setup.environment = {"PHRASE=wrong"};
    const ToolResult result = run(setup);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(lineCount(result.errorOutput), 1U);
    EXPECT_THAT(result.errorOutput, HasSubstr("tarnis: cannot log in to "));
    EXPECT_THAT(result.errorOutput, HasSubstr("key " + encryptedKey_.privatePath +
                                              ": not tried, the given pass phrase does not fit;"));
    EXPECT_THAT(result.errorOutput, Not(HasSubstr("wrong")));
}

TEST_F(LoginTest, SaysNothingOfAPassPhraseThatAnotherKeyMakesUnimportant)
{
    ToolSetup setup = login({"-i", encryptedKey_.privatePath, "-i",
                             server_->clientKey().privatePath, "--passphrase-env", "PHRASE"});
    setup.environment = {"PHRASE=wrong"};
    const ToolResult result = run(setup);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errorOutput, "");
}

TEST_F(LoginTest, SaysThatNoTypedPassPhraseFitted)
{
    ToolSetup setup = login({"-i", encryptedKey_.privatePath});
    setup.hasTerminal = true;
    const auto tool = start(setup);
    for (const int time : {1, 2, 3}) {
        ASSERT_TRUE(tool->waitForScreen("Pass phrase for the key ", time));
        tool->type("wrong\n");
    }
    EXPECT_EQ(tool->wait(), 255);
    EXPECT_EQ(lineCount(tool->errorOutput()), 1U);
    EXPECT_THAT(tool->errorOutput(), HasSubstr("no pass phrase that fits was typed"));
}

TEST_F(LoginTest, SaysWhichOptionHelpsWhereThereIsNoTerminal)
{
    const ToolResult result = run(login({"-i", encryptedKey_.privatePath}));
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_THAT(result.errorOutput, HasSubstr("--passphrase-fd"));
}

TEST_F(LoginTest, SaysWhyAKeyCannotBeUsed)
{
    const std::string noKey = home().write("no-key", "nothing of the kind\n");
    const std::string damagedKey =
        home().write("damaged", "-----BEGIN RSA PRIVATE KEY-----\nMII\n");
    const ToolResult result =
        run(login({"-i", home().file("missing"), "-i", noKey, "-i", damagedKey}));
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_THAT(result.errorOutput, HasSubstr("key " + home().file("missing") +
                                              ": not tried, No such file or directory"));
    EXPECT_THAT(result.errorOutput,
                HasSubstr("key " + noKey + ": not tried, this is no private key file"));
    EXPECT_THAT(result.errorOutput,
                HasSubstr("key " + damagedKey + ": not tried, it holds no key that can be used"));
}

TEST_F(LoginTest, ReportsADenialInOneLineWithWhatWasTried)
{
    const ToolResult result = run(login({"-i", strangerKey_.privatePath}));
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(lineCount(result.errorOutput), 1U);
    EXPECT_THAT(
        result.errorOutput,
        testing::StartsWith("tarnis: cannot log in to " + target(server_->port(), server_->user()) +
                            ": the server denies the log-in (Access denied for 'publickey'."));
    EXPECT_THAT(result.errorOutput, HasSubstr("key " + strangerKey_.privatePath + ": denied"));
    EXPECT_THAT(result.errorOutput, HasSubstr("password: not tried, the server does not take it"));
}

/// A user whose default keys are encrypted.
class DefaultKeyLoginTest : public LoginTest
{
protected:
    static constexpr const char* prompt = "Pass phrase for the key ";

    /// \param hasPublicHalf whether the public key lies beside it: the server can be asked about it
    ///                      without the pass phrase then.
    std::string makeDefault(const std::string& name, const KeyPair& key, bool hasPublicHalf) const
    {
        std::string path = home().file(".ssh/" + name);
        std::filesystem::copy(key.privatePath, path);
        if (hasPublicHalf) {
            std::filesystem::copy(key.publicPath, path + ".pub");
        }
        return path;
    }

    std::unique_ptr<ToolRun> startAtTerminal(ToolSetup setup) const
    {
        setup.hasTerminal = true;
        return start(setup);
    }
};

TEST_F(DefaultKeyLoginTest, AsksForThePassPhrase)
{
    for (const bool hasPublicHalf : {false, true}) {
        const std::string path = makeDefault("id_ed25519", encryptedKey_, hasPublicHalf);
        const auto tool = startAtTerminal(login({}));
        ASSERT_TRUE(tool->waitForScreen(prompt + path + ": ")) << tool->errorOutput();
        tool->type(std::string(kPassPhrase) + "\n");
        EXPECT_EQ(tool->wait(), 0) << tool->errorOutput();
        EXPECT_EQ(tool->output(), "in\n");
        std::filesystem::remove(path);
    }
}

TEST_F(DefaultKeyLoginTest, AsksForEachUntilOneIsAccepted)
{
    const KeyPair other =
        generateKey(home(), "other", KeyType::Ecdsa, KeyFormat::OpenSsh, kPassPhrase);
    const std::string first = makeDefault("id_ecdsa", other, true);
    // Default keys go by name, whatever is in them.
    const std::string second = makeDefault("id_rsa", encryptedKey_, true);
    const auto tool = startAtTerminal(login({}));
    ASSERT_TRUE(tool->waitForScreen(prompt + first + ": ")) << tool->errorOutput();
    tool->type(std::string(kPassPhrase) + "\n");
    ASSERT_TRUE(tool->waitForScreen(prompt + second + ": ")) << tool->errorOutput();
    tool->type(std::string(kPassPhrase) + "\n");
    EXPECT_EQ(tool->wait(), 0) << tool->errorOutput();
}

TEST_F(DefaultKeyLoginTest, AsksNothingWhenAnotherKeyIsAccepted)
{
    makeDefault("id_ed25519", encryptedKey_, true);
    makeDefault("id_ecdsa", server_->clientKey(), true);
    const auto tool = startAtTerminal(login({}));
    EXPECT_EQ(tool->wait(), 0) << tool->errorOutput();
    EXPECT_EQ(tool->screen(), "");
}

TEST_F(DefaultKeyLoginTest, TakesAGivenPassPhrase)
{
    makeDefault("id_ed25519", encryptedKey_, true);
    ToolSetup setup = login({"--passphrase-env", "PHRASE"});
    setup.environment = {std::string("PHRASE=") + kPassPhrase};
    expectIn(setup);
}

TEST_F(DefaultKeyLoginTest, AsksBeforeItAsksForThePassword)
{
    const std::string path = makeDefault("id_ed25519", encryptedKey_, true);
    ScriptedPolicy policy;
    policy.offeredMethods = {AuthMethod::PublicKey, AuthMethod::Password};
    policy.authenticate = [](const ServerEvent& attempt) {
        return attempt.password == "secret" ? AuthReply::accept() : AuthReply::deny();
    };
    const ScriptedServer server(policy);
    trust(server.port(), ScriptedServer::hostPublicKeyBase64());
    const auto tool = startAtTerminal(loginTo(server.port(), "tester", {}));
    ASSERT_TRUE(tool->waitForScreen(prompt + path + ": ")) << tool->errorOutput();
    EXPECT_THAT(tool->screen(), Not(HasSubstr("Password of ")));
    // An empty line passes the key over.
    tool->type("\n");
    ASSERT_TRUE(tool->waitForScreen("Password of ")) << tool->errorOutput();
    tool->type("secret\n");
    EXPECT_EQ(tool->wait(), 0) << tool->errorOutput();
}

TEST_F(DefaultKeyLoginTest, SaysWithoutATerminalThatTheKeyIsEncrypted)
{
    const std::string path = makeDefault("id_ed25519", encryptedKey_, true);
    const ToolResult result = run(login({}));
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(lineCount(result.errorOutput), 1U);
    EXPECT_THAT(result.errorOutput,
                HasSubstr("default key " + path +
                          ": not tried, the key is encrypted, and there is no terminal to ask for "
                          "its pass phrase (--identity takes it, with --passphrase-fd or "
                          "--passphrase-env)"));
}

/// Where passwords are wanted.
class PasswordLoginTest : public LoginTest
{
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        if (IsSkipped() || !requireServer(PasswordSshServer::availability())) {
            return;
        }
        passwords_ = std::make_unique<PasswordSshServer>();
        for (const Login login : {Login::Password, Login::KeyboardInteractive,
                                  Login::KeyThenPassword, Login::EmptyPassword}) {
            trust(passwords_->port(login), passwords_->hostKey().publicBase64);
        }
    }

    ToolSetup loginBy(Login kind, std::vector<std::string> options) const
    {
        return loginTo(passwords_->port(kind), passwords_->user(), std::move(options));
    }

    std::unique_ptr<PasswordSshServer> passwords_;
};

TEST_F(PasswordLoginTest, FromADescriptor)
{
    ToolSetup setup = loginBy(Login::Password, {"--password-fd", "9"});
    setup.descriptors[9] = passwords_->password() + "\nnot this line\n";
    expectIn(setup);
}

TEST_F(PasswordLoginTest, FromADescriptorWithoutALineEnd)
{
    ToolSetup setup = loginBy(Login::Password, {"--password-fd", "9"});
    setup.descriptors[9] = passwords_->password();
    expectIn(setup);
}

TEST_F(PasswordLoginTest, FromTheFirstLineOfStandardInput)
{
    ToolSetup setup = loginBy(Login::Password, {"--password-fd", "0"});
    setup.arguments.back() = "cat";
    setup.inputKind = Input::File;
    setup.input = passwords_->password() + "\nthe command's input";
    EXPECT_EQ(run(setup).output, "the command's input");
}

TEST_F(PasswordLoginTest, FromTheEnvironment)
{
    ToolSetup setup = loginBy(Login::Password, {"--password-env", "SECRET"});
    setup.environment = {"SECRET=" + passwords_->password()};
    expectIn(setup);
}

TEST_F(PasswordLoginTest, FromTheTerminalWithoutEcho)
{
    ToolSetup setup = loginBy(Login::Password, {});
    setup.hasTerminal = true;
    const auto tool = start(setup);
    ASSERT_TRUE(tool->waitForScreen("Password of "));
    EXPECT_FALSE(tool->terminalEchoes());
    tool->type("wrong\n");
    ASSERT_TRUE(tool->waitForScreen("does not accept it.\r\nPassword of "));
    tool->type(passwords_->password() + "\n");
    EXPECT_EQ(tool->wait(), 0) << tool->errorOutput();
    EXPECT_TRUE(tool->terminalEchoes());
    EXPECT_EQ(tool->output(), "in\n");
    EXPECT_THAT(tool->screen(), Not(HasSubstr(passwords_->password())));
}

TEST_F(PasswordLoginTest, GivesUpAfterThreeWrongPasswords)
{
    ToolSetup setup = loginBy(Login::Password, {});
    setup.hasTerminal = true;
    const auto tool = start(setup);
    for (const int time : {1, 2, 3}) {
        ASSERT_TRUE(tool->waitForScreen("Password of ", time));
        tool->type("wrong\n");
    }
    EXPECT_EQ(tool->wait(), 255);
    EXPECT_THAT(tool->errorOutput(), HasSubstr("password: denied"));
}

TEST_F(PasswordLoginTest, WrongOneFromTheEnvironmentIsTriedOnce)
{
    ToolSetup setup = loginBy(Login::Password, {"--password-env", "SECRET"});
    setup.environment = {"SECRET=wrong"};
    setup.hasTerminal = true;
    const ToolResult result = run(setup);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_THAT(result.errorOutput, HasSubstr("password: denied"));
}

TEST_F(PasswordLoginTest, SaysWhichOptionHelpsWhereThereIsNoTerminal)
{
    const ToolResult result = run(loginBy(Login::Password, {}));
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_THAT(result.errorOutput, HasSubstr("--password-fd"));
}

TEST_F(PasswordLoginTest, AfterAKeyWhereTheServerWantsBoth)
{
    ToolSetup setup = loginBy(Login::KeyThenPassword,
                              {"-i", passwords_->clientKey().privatePath, "--password-fd", "5"});
    setup.descriptors[5] = passwords_->password() + "\n";
    expectIn(setup);
}

TEST_F(PasswordLoginTest, AnAcceptedKeyIsNotSaidToBeDenied)
{
    const std::string path = passwords_->clientKey().privatePath;
    const ToolResult result = run(loginBy(Login::KeyThenPassword, {"-i", path}));
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_THAT(result.errorOutput, HasSubstr("key " + path +
                                              " was accepted, but the server "
                                              "wants more than that: password (tried: "));
}

TEST_F(PasswordLoginTest, SaysFirstThatAKeyWasAcceptedAndIsNotEnough)
{
    const std::string path = passwords_->clientKey().privatePath;
    ToolSetup setup = loginBy(Login::KeyThenPassword, {"-i", path, "--password-env", "SECRET"});
    setup.environment = {"SECRET=wrong"};
    const ToolResult result = run(setup);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_THAT(result.errorOutput,
                testing::ContainsRegex("^tarnis: cannot log in to [^ ]*: key " + path +
                                       " was accepted, but the server wants more than that"));
    EXPECT_THAT(result.errorOutput, HasSubstr("password: denied"));
    EXPECT_EQ(lineCount(result.errorOutput), 1U);
}

TEST_F(PasswordLoginTest, AfterAnEncryptedKeyWithBothSecretsOnOneDescriptor)
{
    ScriptedPolicy policy;
    policy.offeredMethods = {AuthMethod::PublicKey};
    policy.authenticate = [&](const ServerEvent& attempt) {
        if (attempt.method == AuthMethod::PublicKey) {
            return attempt.keyFingerprint == encryptedKey_.fingerprint && attempt.isSigned
                       ? AuthReply::partial({AuthMethod::Password})
                       : AuthReply::deny();
        }
        return attempt.password == "second" ? AuthReply::accept() : AuthReply::deny();
    };
    const ScriptedServer server(policy);
    trust(server.port(), ScriptedServer::hostPublicKeyBase64());
    ToolSetup setup =
        loginTo(server.port(), "tester",
                {"-i", encryptedKey_.privatePath, "--passphrase-fd", "5", "--password-fd", "5"});
    setup.descriptors[5] = std::string(kPassPhrase) + "\nsecond\n";
    const ToolResult result = run(setup);
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
}

TEST_F(PasswordLoginTest, BeforeAKeyWhereTheServerWantsThePasswordFirst)
{
    ScriptedPolicy policy;
    policy.offeredMethods = {AuthMethod::Password};
    bool hasPassword = false;
    policy.authenticate = [&](const ServerEvent& attempt) {
        if (attempt.method == AuthMethod::Password && attempt.password == "first") {
            hasPassword = true;
            return AuthReply::partial({AuthMethod::PublicKey});
        }
        const bool isKey = attempt.method == AuthMethod::PublicKey;
        return isKey && hasPassword ? AuthReply::accept() : AuthReply::deny();
    };
    const ScriptedServer server(policy);
    trust(server.port(), ScriptedServer::hostPublicKeyBase64());
    ToolSetup setup = loginTo(server.port(), "tester",
                              {"-i", strangerKey_.privatePath, "--password-env", "SECRET"});
    setup.environment = {"SECRET=first"};
    const ToolResult result = run(setup);
    EXPECT_EQ(result.exitCode, 0) << result.errorOutput;
}

TEST_F(PasswordLoginTest, SaysThatNoneWasTyped)
{
    ToolSetup setup = loginBy(Login::Password, {});
    setup.hasTerminal = true;
    const auto tool = start(setup);
    ASSERT_TRUE(tool->waitForScreen("Password of ")) << tool->errorOutput();
    tool->type("\x04");
    EXPECT_EQ(tool->wait(), 255);
    EXPECT_THAT(tool->errorOutput(), HasSubstr("password: not tried, none was typed"));
}

TEST_F(PasswordLoginTest, NothingIsAskedWhereTheServerWantsNothing)
{
    expectIn(
        loginTo(passwords_->port(Login::EmptyPassword), passwords_->userWithoutPassword(), {}));
}

TEST_F(PasswordLoginTest, SaysThatTheServerTakesSomethingElse)
{
    ToolSetup setup = loginBy(Login::KeyboardInteractive, {"--password-env", "SECRET"});
    setup.environment = {"SECRET=" + passwords_->password()};
    const ToolResult result = run(setup);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_THAT(result.errorOutput, HasSubstr("keyboard-interactive"));
    EXPECT_THAT(result.errorOutput, HasSubstr("password: not tried, the server does not take it"));
}

} // namespace
} // namespace TarnisTest
