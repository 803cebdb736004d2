// What an administrator can do with a private key in a file.
#include <filesystem>

#include "kelvaroctl/public_key.h"
#include "tests/kelvaroctl/ctl_fixture.h"

namespace {

class ImportCtlTest : public CtlTest {
  protected:
    // Copies a file of the test data, and the same as PEM if there is a label.
    void Take(const std::string& name, const std::string& label = "")
    {
        const std::string der = ReadFile(KELVARO_TEST_DATA "/pkcs8/" + name + ".der");
        WriteFile(name, der);
        if (!label.empty())
            WriteFile(name + ".pem",
                      "text above\n" + kelvaroctl::PemText(kelvaroctl::Bytes(der.begin(), der.end()), label));
    }
};

TEST_F(ImportCtlTest, BlobsAndFilesThatHoldNoKey)
{
    const std::string blob("RSA2\0\x08\0\0\x03\0\0\0\0\x01\0\0\x80\0\0\0\x80\0\0\0", 24);
    WriteFile("blob", blob + std::string(3 + 512, 'x'));
    WriteFile("text", "no key at all");
    WriteFile("open", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
    Take("rsa2048", "RSA PRIVATE KEY");
    RunSection();
    EXPECT_EQ(0u, sim.Journal().size());
}

TEST_F(ImportCtlTest, Pkcs8)
{
    for (const char* name : {"rsa3072", "rsa1024", "p256", "pbes2-sha256-aes256"})
        Take(name);
    Take("rsa2048", "PRIVATE KEY");
    Take("pkcs12-sha1-3des", "ENCRYPTED PRIVATE KEY");
    WriteFile("password", "secret\r\nsecond line\n");
    WriteFile("wrong", "wrong\n");
    RunSection();
    EXPECT_EQ(0u, sim.Journal().size());
    AddKey("there", "RSA");
    RunSection(2);
    Run("0 keys show fresh | SHA-256 " + Fingerprint("fresh") + "\n");
    EXPECT_EQ("fresh  RSA\nthere  -\n", Out({"keys", "list"}));
}

}  // namespace
