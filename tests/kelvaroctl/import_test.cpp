// What an administrator can do with a private key in a file.
#include <filesystem>

#include "kelvaroctl/public_key.h"
#include "tests/common/independent_key.h"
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
    Run(R"(
0 keys import @blob --json | "kind": "CNG blob" .. 2048 .. "materialSent": false .. "created": false
2 keys import @text | no private key
2 keys import @open | without an end
2 keys import @rsa2048 --name k --user | leave out --user
2 keys import @rsa2048.pem | openssl pkcs8 -topk8
)");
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
    Run(R"(
0 keys import @rsa3072 | 3072 bits .. never sent
0 keys import @rsa2048.pem --json | "kind": "PKCS#8" .. 2048
0 keys import @pbes2-sha256-aes256 --password-file @password --json | "kind": "encrypted PKCS#8" .. 2048
< secret
0 keys import @pkcs12-sha1-3des.pem | 2048 bits
)");
    EXPECT_EQ(0u, sim.Journal().size());
    AddKey("there", "RSA");
    Run(R"(
2 keys import @pkcs12-sha1-3des --password-file @wrong | NTE_INTERNAL_ERROR .. password
2 keys import @p256 | NTE_NOT_SUPPORTED .. 2048 to 4096
2 keys import @rsa1024 | NTE_NOT_SUPPORTED .. 2048 to 4096
2 keys import @rsa2048 --name there | NTE_EXISTS .. choose another name
0 keys import @rsa2048 --name fresh | The vault has created a different key, 'fresh': RSA 2048, SHA-256 
)");
    Run("0 keys show fresh | SHA-256 " + IndependentKey(sim.PublicKeyPem(Simulator::kVault, "fresh")).Fingerprint() +
        "\n");
    EXPECT_EQ("fresh  RSA\nthere  -\n", Out({"keys", "list"}));
}

}  // namespace
