// What an administrator can do with a private key in a file.
#include <filesystem>

#include "kelvaroctl/public_key.h"
#include "tests/common/independent_key.h"
#include "tests/kelvaroctl/ctl_fixture.h"

namespace {

using nlohmann::json;

class ImportCtlTest : public CtlTest {
  protected:
    // With a drive on Windows, where a slash in front would make an option of it.
    static std::string Data(const std::string& name)
    {
        return std::filesystem::absolute(KELVARO_TEST_DATA "/pkcs8/" + name + ".der").string();
    }
    // The file as PEM.
    std::string Pem(const std::string& name, const std::string& label)
    {
        const std::string der = ReadFile(Data(name));
        WriteFile("pem", "text above\n" + kelvaroctl::PemText(kelvaroctl::Bytes(der.begin(), der.end()), label));
        return File("pem");
    }
    void ExpectCheck(const std::vector<std::string>& file, const char* kind, int bits)
    {
        std::vector<std::string> arguments = {"keys", "import"};
        arguments.insert(arguments.end(), file.begin(), file.end());
        const json answer = CtlJson(arguments);
        EXPECT_EQ(kind, answer["kind"]);
        EXPECT_EQ(bits, answer["bits"]);
        EXPECT_EQ(false, answer["created"]);
        EXPECT_EQ(false, answer["materialSent"]);
        EXPECT_EQ(0u, sim.Journal().size());
    }
    void ExpectRefusal(const std::vector<std::string>& file, const char* code, const char* words)
    {
        std::vector<std::string> arguments = {"keys", "import"};
        arguments.insert(arguments.end(), file.begin(), file.end());
        const json error = CtlJson(arguments, 2)["error"];
        EXPECT_EQ(code, error["code"]);
        EXPECT_NE(std::string::npos, error["message"].get<std::string>().find(words)) << error["message"];
    }
};

TEST_F(ImportCtlTest, ChecksABlobOfCng)
{
    const std::string blob("RSA2\0\x08\0\0\x03\0\0\0\0\x01\0\0\x80\0\0\0\x80\0\0\0", 24);
    WriteFile("blob", blob + std::string(3 + 512, 'x'));
    ExpectCheck({File("blob")}, "CNG blob", 2048);
}

TEST_F(ImportCtlTest, ChecksPkcs8InEveryForm)
{
    WriteFile("password", "secret\r\nsecond line\n");
    ExpectCheck({Data("rsa3072")}, "PKCS#8", 3072);
    ExpectCheck({Pem("rsa2048", "PRIVATE KEY")}, "PKCS#8", 2048);
    ExpectCheck({Data("pbes2-sha256-aes256"), "--password-file", File("password")}, "encrypted PKCS#8", 2048);
    const Ran asked = Ctl({"keys", "import", Pem("pkcs12-sha1-3des", "ENCRYPTED PRIVATE KEY")}, "secret\n");
    EXPECT_EQ(0, asked.exit) << asked.err;
    EXPECT_NE(std::string::npos, asked.out.find("never sent")) << asked.out;
    EXPECT_EQ(0u, sim.Journal().size());
}

TEST_F(ImportCtlTest, ANameIsForAKeyOfTheVaultsOwn)
{
    const std::string out = Out({"keys", "import", Data("rsa2048"), "--name", "fresh"});
    const std::string made = IndependentKey(sim.PublicKeyPem(Simulator::kVault, "fresh")).Fingerprint();
    EXPECT_NE(std::string::npos, out.find("The vault has created a different key, 'fresh': RSA 2048, SHA-256 " + made))
        << out;
    EXPECT_EQ(1u, CtlJson({"keys", "list"})["keys"].size());
}

TEST_F(ImportCtlTest, KeysThatTheProviderRefuses)
{
    sim.AddKey(Simulator::kVault, {{"name", "there"}, {"kty", "RSA"}});
    WriteFile("wrong", "wrong\n");
    ExpectRefusal({Data("pkcs12-sha1-3des"), "--password-file", File("wrong")}, "NTE_INTERNAL_ERROR", "password");
    ExpectRefusal({Data("p256")}, "NTE_NOT_SUPPORTED", "2048 to 4096");
    ExpectRefusal({Data("rsa1024")}, "NTE_NOT_SUPPORTED", "2048 to 4096");
    ExpectRefusal({Data("rsa2048"), "--name", "there"}, "NTE_EXISTS", "choose another name");
    EXPECT_EQ(1u, CtlJson({"keys", "list"})["keys"].size());
}

TEST_F(ImportCtlTest, FilesThatHoldNoKeyToImport)
{
    WriteFile("text", "no key at all");
    WriteFile("open", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
    ExpectRefusal({Data("rsa2048"), "--name", "k", "--user"}, "usage", "leave out --user");
    ExpectRefusal({Pem("rsa2048", "RSA PRIVATE KEY")}, "usage", "openssl pkcs8 -topk8");
    ExpectRefusal({File("text")}, "usage", "no private key");
    ExpectRefusal({File("open")}, "usage", "without an end");
    ExpectRefusal({File("missing")}, "usage", "cannot open");
}

}  // namespace
