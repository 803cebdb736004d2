// What an administrator can do with a private key in a file.
#include "tests/kelvaroctl/ctl_fixture.h"
#include "tests/kelvaroctl/openssl_key.h"

namespace {

using nlohmann::json;

class ImportCtlTest : public CtlTest {
  protected:
    static std::string Data(const std::string& name) { return KELVARO_TEST_DATA "/pkcs8/" + name + ".der"; }
    // The file as PEM.
    std::string Pem(const std::string& name, const std::string& label)
    {
        const Ran ran = RunProgram(KELVARO_OPENSSL_PATH, {"base64", "-in", Data(name), "-out", File("base64")}, "");
        EXPECT_EQ(0, ran.exit) << ran.err;
        WriteFile("pem", "text above\n-----BEGIN " + label + "-----\n" + ReadFile(File("base64")) + "-----END " +
                             label + "-----\n");
        return File("pem");
    }
};

TEST_F(ImportCtlTest, ChecksWhatAFileHolds)
{
    WriteFile("password", "secret\r\nsecond line\n");
    const std::string password = File("password");
    const std::string blob("RSA2\0\x08\0\0\x03\0\0\0\0\x01\0\0\x80\0\0\0\x80\0\0\0", 24);
    WriteFile("blob", blob + std::string(3 + 512, 'x'));
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* kind;
        int bits;
    } rows[] = {
        {"DER", {Data("rsa3072")}, "PKCS#8", 3072},
        {"PEM", {Pem("rsa2048", "PRIVATE KEY")}, "PKCS#8", 2048},
        {"encrypted", {Data("pbes2-sha256-aes256"), "--password-file", password}, "encrypted PKCS#8", 2048},
        {"CNG's own", {File("blob")}, "CNG blob", 2048},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"keys", "import"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const json answer = CtlJson(arguments);
        EXPECT_EQ(row.kind, answer["kind"]);
        EXPECT_EQ(row.bits, answer["bits"]);
        EXPECT_EQ(false, answer["created"]);
        EXPECT_EQ(false, answer["materialSent"]);
    }
    const Ran asked = Ctl({"keys", "import", Pem("pkcs12-sha1-3des", "ENCRYPTED PRIVATE KEY")}, "secret\n");
    EXPECT_EQ(0, asked.exit) << asked.err;
    EXPECT_NE(std::string::npos, asked.out.find("never sent")) << asked.out;
    EXPECT_EQ(0u, sim.Journal().size());
}

TEST_F(ImportCtlTest, ANameIsForAKeyOfTheVaultsOwn)
{
    const std::string out = Out({"keys", "import", Data("rsa2048"), "--name", "fresh"});
    const std::string made = OpensslKey(sim.PublicKeyPem(Simulator::kVault, "fresh")).Fingerprint();
    EXPECT_NE(std::string::npos, out.find("The vault has made a key of its own, 'fresh': RSA 2048, SHA-256 " + made))
        << out;
    EXPECT_EQ(1u, CtlJson({"keys", "list"})["keys"].size());
}

TEST_F(ImportCtlTest, WhatIsRefused)
{
    sim.AddKey(Simulator::kVault, {{"name", "there"}, {"kty", "RSA"}});
    WriteFile("wrong", "wrong\n");
    WriteFile("text", "no key at all");
    WriteFile("open", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* code;
        const char* words;
    } rows[] = {
        {"a wrong password",
         {Data("pkcs12-sha1-3des"), "--password-file", File("wrong")},
         "NTE_INTERNAL_ERROR",
         "password"},
        {"a curve key", {Data("p256")}, "NTE_NOT_SUPPORTED", "2048 to 4096"},
        {"a short key", {Data("rsa1024")}, "NTE_NOT_SUPPORTED", "2048 to 4096"},
        {"a taken name", {Data("rsa2048"), "--name", "there"}, "NTE_EXISTS", "holds a key of this name"},
        {"a name in the other scope", {Data("rsa2048"), "--name", "k", "--user"}, "usage", "leave out --user"},
        {"a traditional key", {Pem("rsa2048", "RSA PRIVATE KEY")}, "usage", "openssl pkcs8 -topk8"},
        {"a text", {File("text")}, "usage", "no private key"},
        {"a block without an end", {File("open")}, "usage", "without an end"},
        {"no file", {File("missing")}, "usage", "cannot open"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"keys", "import"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const json error = CtlJson(arguments, 2)["error"];
        EXPECT_EQ(row.code, error["code"]);
        EXPECT_NE(std::string::npos, error["message"].get<std::string>().find(row.words)) << error["message"];
    }
    EXPECT_EQ(1u, CtlJson({"keys", "list"})["keys"].size());
}

}  // namespace
