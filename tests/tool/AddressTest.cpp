// Ports and addresses: `--port`, `host:2222`, `ssh://` and `sftp://`.

#include "tool/files/FilesTest.h"

#include <filesystem>

namespace TarnisTest {
namespace {

using testing::HasSubstr;
using testing::Not;

class AddressTest : public FilesTest
{
protected:
    std::string port() const { return std::to_string(server().port()); }

    /// "user@127.0.0.1:port" with what stands in front and behind.
    std::string url(const std::string& path, const std::string& scheme = "sftp") const
    {
        return scheme + "://" + target(server().port(), server().user()) + path;
    }

    std::string contentOf(const std::string& place) const
    {
        const ToolResult result = tarnis("cat", {place});
        EXPECT_EQ(result.exitCode, 0) << place << ": " << result.errorOutput;
        return result.output;
    }
};

TEST_F(AddressTest, DigitsAloneBehindTheHostAreRefusedWithBothSpellings)
{
    const std::string file = here().write("f", "content");
    const ToolResult result = run({"put", file, "user@host.invalid:2222"});
    expectFailure(result, "is 2222 a port or a file?", 2);
    EXPECT_THAT(result.errorOutput, HasSubstr("user@host.invalid:2222: (or -P 2222) for the port"));
    EXPECT_THAT(result.errorOutput, HasSubstr("user@host.invalid:./2222 for the file"));
    for (const char* const command : {"ls", "cat", "rm", "stat", "get", "mkdir"}) {
        expectFailure(run({command, "host.invalid:22"}), "is 22 a port or a file?", 2);
    }
    expectFailure(run({"ls", "[::1]:22"}), "Write [::1]:22:", 2);
    // Both spellings mean what was said.
    expectQuiet(tarnis("put", {file, at("")}));
    expectQuiet(tarnis("put", {file, at("./2222")}));
    EXPECT_EQ(namesIn(there().path()), (std::vector<std::string>{"2222", "f"}));
}

TEST_F(AddressTest, ThePortMayBeGivenApart)
{
    there().write("f", "content");
    const std::string host = server().user() + "@127.0.0.1";
    EXPECT_EQ(tarnis("cat", {"-P", port(), host + ":f"}).output, "content");
    EXPECT_EQ(tarnis("cat", {"--port", port(), host + ":./f"}).output, "content");
    EXPECT_EQ(tarnis("exec", {"-P", port(), host, "--", "echo there"}).output, "there\n");
    EXPECT_THAT(run({"hostkey", "-P", port(), host}).output,
                HasSubstr("[127.0.0.1]:" + port() + " ssh-ed25519 "));
    EXPECT_EQ(tarnis("doctor", {"-P", port(), host}).exitCode, 0);
    // Said twice it may be, but not two different ones.
    EXPECT_EQ(tarnis("cat", {"-P", port(), at("f")}).output, "content");
    expectFailure(tarnis("cat", {"-P", "1", at("f")}), "--port says 1", 2);
    for (const char* const wrong : {"0", "65536", "-1", "ssh", "22x", ""}) {
        expectFailure(run({"ls", "-P", wrong, "host:"}), "is no port", 2);
    }
}

TEST_F(AddressTest, AnAddressNamesAServer)
{
    there().write("f", "content");
    for (const char* const scheme : {"ssh", "sftp", "SSH", "Sftp"}) {
        SCOPED_TRACE(scheme);
        EXPECT_EQ(tarnis("exec", {url("", scheme), "--", "echo there"}).output, "there\n");
        EXPECT_EQ(tarnis("exec", {url("/", scheme), "--", "echo there"}).output, "there\n");
        EXPECT_EQ(tarnis("ls", {url("", scheme)}).output, "f\n");
        EXPECT_EQ(run({"hostkey", url("", scheme)}).exitCode, 0);
    }
    EXPECT_EQ(tarnis("ls", {"-P", port(), "ssh://" + server().user() + "@127.0.0.1"}).output,
              "f\n");
    expectFailure(run({"exec", url("/f"), "--", "x"}), "it names a path; here a server is meant",
                  2);
}

TEST_F(AddressTest, ThePathOfAnAddressIsAbsoluteUnlessItBeginsWithATilde)
{
    there().makeDirectory("d");
    there().write("d/f", "content");
    there().write("~", "a tilde");
    EXPECT_EQ(contentOf(url(there().file("d/f"))), "content");
    EXPECT_EQ(contentOf(url("/~/d/f")), "content");
    EXPECT_EQ(contentOf(url("/~/~")), "a tilde");
    EXPECT_EQ(tarnis("ls", {url("/~")}).output, "d\n~\n");
    EXPECT_EQ(tarnis("ls", {url("/~/")}).output, "d\n~\n");
    EXPECT_THAT(tarnis("ls", {"-d", url("/")}).output, HasSubstr("/\n"));
    const std::string file = here().write("2", "digits");
    expectQuiet(tarnis("put", {file, url("/~/1")}));
    EXPECT_EQ(contentOf(at("./1")), "digits");
    expectQuiet(tarnis("get", {url("/~/d/f"), here().file("fetched")}));
    EXPECT_EQ(readFile(here().file("fetched")), "content");
}

TEST_F(AddressTest, AnAddressIsPercentDecoded)
{
    there().write("a b?#%", "signs");
    there().write("a\n", "a line end");
    EXPECT_EQ(contentOf(url("/~/a%20b%3F%23%25")), "signs");
    EXPECT_EQ(contentOf(url("/~/a%0a")), "a line end");
    EXPECT_EQ(contentOf("sftp://" + server().user() + "@127.0.0%2e1:" + port() + "/~/a%0A"),
              "a line end");
    // Elsewhere a percent sign is one.
    expectFailure(tarnis("cat", {at("a%20b")}), "a%20b: ");
    for (const char* const wrong : {"%", "%2", "%zz", "%+1", "%00", "a%"}) {
        expectFailure(run({"ls", std::string("sftp://host.invalid/") + wrong}),
                      "\"%\" stands before two hexadecimal digits", 2);
    }
    expectFailure(run({"ls", "sftp://ho%zzst/"}), "\"%\" stands before", 2);
    expectFailure(run({"ls", "sftp://host/a?b"}), R"("?" and "#" are written %3F and %23)", 2);
    expectFailure(run({"ls", "sftp://host%0a/"}), "blanks or control characters", 2);
}

TEST_F(AddressTest, RefusesAnAddressThatCannotBe)
{
    const ToolResult secret = run({"ls", "sftp://alice:secret@host/"});
    expectFailure(secret, "an address takes no password", 2);
    EXPECT_THAT(secret.errorOutput, Not(HasSubstr("secret")));
    expectFailure(run({"ls", "sftp://"}), "the host name is empty", 2);
    expectFailure(run({"ls", "sftp:///etc"}), "the host name is empty", 2);
    expectFailure(run({"ls", "sftp://@host/"}), "the user name before \"@\" is empty", 2);
    expectFailure(run({"ls", "sftp://host:x/"}), "the port must be a number", 2);
    expectFailure(run({"ls", "sftp://::1/"}), "an IPv6 address stands in brackets", 2);
    EXPECT_THAT(run({"hostkey", "ssh://[::ffff:0:0:1]:123"}).errorOutput,
                HasSubstr("cannot connect to [::ffff:0:0:1]:123: "));
}

TEST_F(AddressTest, ARemotePathInALocalPlaceIsRefused)
{
    const std::string mine = here().write("f", "content");
    expectFailure(run({"put", "host.invalid:x", "host.invalid:y"}),
                  "\"host.invalid:x\" is a remote path: put copies from this machine", 2);
    expectFailure(run({"put", mine, "sftp://host.invalid/x", "host.invalid:y"}),
                  "\"sftp://host.invalid/x\" is a remote path", 2);
    expectFailure(run({"get", "host.invalid:x", "host.invalid:y"}),
                  "\"host.invalid:y\" is a remote path: get copies to this machine", 2);
    expectFailure(run({"put", mine, "local"}), "\"local\" names no remote path", 2);
    expectFailure(run({"get", "local", "host.invalid:x"}), "is a remote path", 2);
    expectFailure(run({"cp", "local", "host.invalid:x"}), "\"local\" names no remote path", 2);
    expectFailure(run({"mv", "host.invalid:x", "local"}), "\"local\" names no remote path", 2);
}

TEST_F(AddressTest, ALocalNameMayLookLikeARemotePath)
{
    here().write("a:b", "mine");
    ToolSetup sending = setup("put", {"a:b", "./a:b", at("")});
    sending.workingDirectory = here().path();
    expectQuiet(run(sending));
    EXPECT_EQ(readFile(there().file("a:b")), "mine");
    ToolSetup fetching = setup("get", {at("./a:b"), "./c:d"});
    fetching.workingDirectory = here().path();
    expectQuiet(run(fetching));
    EXPECT_EQ(readFile(here().file("c:d")), "mine");
}

} // namespace
} // namespace TarnisTest
