#include <openssl/err.h>
#include <openssl/sha.h>

#include "platform/owner.h"
#include "tests/platform/platform_root.h"

namespace {

constexpr char kMachineStore[] = "certstore/My/";

using Context = Owner<const CERT_CONTEXT, CertFreeCertificateContext>;

std::string DerOf(const Context& context)
{
    return {reinterpret_cast<const char*>(context->pbCertEncoded), context->cbCertEncoded};
}

struct Store : private NonCopyable {
    explicit Store(DWORD flags = CERT_SYSTEM_STORE_LOCAL_MACHINE, LPCWSTR name = u"My")
        : handle(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, name))
    {
    }
    ~Store() { EXPECT_TRUE(CertCloseStore(handle, CERT_CLOSE_STORE_FORCE_FLAG)); }

    Context Add(const std::string& der, DWORD disposition = CERT_STORE_ADD_USE_EXISTING) const
    {
        PCCERT_CONTEXT context = nullptr;
        CertAddEncodedCertificateToStore(handle, kEncodings, BytesOf(der), SizeOf(der), disposition, &context);
        return Context(context);
    }

    // The common names, in the order of the enumeration.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        PCCERT_CONTEXT context = nullptr;
        while ((context = CertEnumCertificatesInStore(handle, context)) != nullptr) {
            WCHAR text[64];
            CertNameToStrW(X509_ASN_ENCODING, &context->pCertInfo->Subject, CERT_SIMPLE_NAME_STR, text, 64);
            names.push_back(ToUtf8(text));
        }
        EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
        return names;
    }

    Context First() const { return Context(CertEnumCertificatesInStore(handle, nullptr)); }

    const HCERTSTORE handle;
};

bool SetKey(const Context& context, std::u16string container)
{
    std::u16string provider = u"Zandrel Key Storage Provider for Key Vault";
    CRYPT_KEY_PROV_INFO info = {container.data(), provider.data(), 0, 32, 0, nullptr, 0};
    return CertSetCertificateContextProperty(context.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != FALSE;
}

// Reads the property; returns the error.
DWORD Property(const Context& context, DWORD id, std::string* data)
{
    return ReadInTwoCalls(data, ERROR_MORE_DATA, [&](char* out, DWORD* size) {
        return CertGetCertificateContextProperty(context.get(), id, out, size);
    });
}

// Container, flags and provider, or the error.
std::string KeyOf(const Context& context)
{
    std::string data;
    if (Property(context, CERT_KEY_PROV_INFO_PROP_ID, &data) != 0)
        return ErrorText();
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(data.data());
    return ToUtf8(info->pwszContainerName) + "|" + std::to_string(info->dwFlags) + "|" + ToUtf8(info->pwszProvName);
}

std::string FileOf(const std::string& der)
{
    BYTE digest[SHA_DIGEST_LENGTH];
    SHA1(BytesOf(der), der.size(), digest);
    return kMachineStore + HexText(digest, sizeof digest) + ".pem";
}

const std::string kBound = "|32|Zandrel Key Storage Provider for Key Vault";

}  // namespace

TEST(CertificateContexts, TheStructurePointsIntoTheCertificate)
{
    const std::string der = TestCertificate();
    const std::string more = der + "\xEE";
    const Context context(CertCreateCertificateContext(kEncodings, BytesOf(more), SizeOf(more)));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(DerOf(context), der);
    const CERT_INFO& info = *context->pCertInfo;
    EXPECT_EQ(HexText(info.SerialNumber.pbData, info.SerialNumber.cbData), "FF030201");
    EXPECT_EQ(info.NotBefore.dwHighDateTime, 0x01BF53EBu);  // 2000-01-01
    EXPECT_EQ(info.NotBefore.dwLowDateTime, 0x256D4000u);
    EXPECT_EQ(info.NotAfter.dwHighDateTime, 0x0203B867u);  // the last second of 2060
    EXPECT_EQ(info.SubjectPublicKeyInfo.PublicKey.cbData, 65u);
    ASSERT_EQ(info.cExtension, 1u);
    EXPECT_EQ(HexText(info.rgExtension[0].Value.pbData, info.rgExtension[0].Value.cbData), "030205A0");

    for (DWORD size = 0; size < der.size(); size++)
        EXPECT_EQ(CertCreateCertificateContext(kEncodings, BytesOf(std::string(der, 0, size)), size), nullptr) << size;
}

TEST(CertificateStore, WhatOneHandleAddsAnotherFinds)
{
    const PlatformRoot root;
    const std::string der = TestCertificate();
    {
        const Store store;
        const Context added = store.Add(der);
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(KeyOf(added), "error 80092004");
        EXPECT_TRUE(SetKey(added, u"web01"));
        EXPECT_EQ(KeyOf(added), "web01" + kBound);
        std::string digest;
        ASSERT_EQ(Property(added, CERT_SHA1_HASH_PROP_ID, &digest), 0u);
        EXPECT_EQ(kMachineStore + HexText(BytesOf(digest), digest.size()) + ".pem", FileOf(der));
    }
    const std::string path = root.File(FileOf(der));
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ReadFileText(path).substr(0, ReadFileText(path).find("MI")),
              "KeyProvInfo.ContainerName: web01\n"
              "KeyProvInfo.ProvName: Zandrel Key Storage Provider for Key Vault\n"
              "KeyProvInfo.ProvType: 0\n"
              "KeyProvInfo.Flags: 32\n"
              "KeyProvInfo.KeySpec: 0\n"
              "-----BEGIN CERTIFICATE-----\n");
    const Store again(CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG);
    const Context found = again.First();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->hCertStore, again.handle);
    EXPECT_EQ(KeyOf(found), "web01" + kBound);
    EXPECT_EQ(ErrorOf(SetKey(found, u"other")), DWORD(E_ACCESSDENIED));
    EXPECT_EQ(ErrorOf(again.Add(TestCertificate('2')) != nullptr), DWORD(E_ACCESSDENIED));
    EXPECT_TRUE(Store(CERT_SYSTEM_STORE_CURRENT_USER).Names().empty()) << "the user's store is a different one";
    EXPECT_EQ(ErrorOf(Store(CERT_SYSTEM_STORE_LOCAL_MACHINE, u"../My").handle != nullptr), DWORD{ERROR_FILE_NOT_FOUND});
    const Context context = Store(CERT_SYSTEM_STORE_LOCAL_MACHINE, u"MY").Add(TestCertificate('2'));
    EXPECT_TRUE(SetKey(context, u"web02")) << "a context outlives its store's handle";
}

TEST(CertificateStore, ADuplicateChangesNothingAndADeletedOneStaysGone)
{
    const PlatformRoot root;
    const std::string der = TestCertificate();
    const Store store;
    ASSERT_TRUE(SetKey(store.Add(der), u"web01"));
    EXPECT_EQ(KeyOf(store.Add(der)), "web01" + kBound);
    EXPECT_EQ(store.Add("\1\2\3"), nullptr);
    EXPECT_EQ(store.Names().size(), 1u);
    // A file that can't be read may have a key, so it isn't replaced.
    const std::string path = root.File(FileOf(der));
    std::filesystem::rename(path, root.File("elsewhere"));
    std::filesystem::create_symlink(root.File("elsewhere"), path);
    EXPECT_EQ(ErrorOf(store.Add(der) != nullptr), DWORD{ERROR_BAD_FILE_TYPE});
    std::filesystem::rename(root.File("elsewhere"), path);
    EXPECT_EQ(KeyOf(store.Add(der)), "web01" + kBound);

    const Context context = store.First();
    EXPECT_TRUE(CertDeleteCertificateFromStore(store.First().release()));
    EXPECT_TRUE(store.Names().empty());
    EXPECT_FALSE(SetKey(context, u"web01"));
    EXPECT_TRUE(store.Names().empty());
}

TEST(CertificateStore, TheEnumerationIsOrderedAndSkipsDamagedFiles)
{
    const PlatformRoot root;
    const Store store;
    std::string all[4];
    for (size_t i = 0; i < 4; i++)
        store.Add(all[i] = TestCertificate("abcd"[i]));
    const std::vector<std::string> names = store.Names();
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(Store().Names(), names);

    const auto file = [&](size_t i) { return root.File(FileOf(all[i])); };
    const std::string good = ReadFileText(file(0));
    WriteFileText(file(0), good.substr(0, good.size() / 2));
    WriteFileText(file(1), "KeyProvInfo.Flags: many\n" + ReadFileText(file(1)));
    WriteFileText(file(2), good);  // another certificate under this name
    EXPECT_EQ(store.Names(), std::vector<std::string>{"web0d"});

    // Adding the certificate again repairs its file.
    EXPECT_NE(store.Add(all[0]), nullptr);
    EXPECT_NE(store.Add(all[1]), nullptr);
    EXPECT_EQ(store.Names().size(), 3u);

    // An enumeration continues after a certificate that is deleted meanwhile.
    PCCERT_CONTEXT context = CertEnumCertificatesInStore(store.handle, nullptr);
    CertDeleteCertificateFromStore(store.First().release());
    size_t left = 0;
    while ((context = CertEnumCertificatesInStore(store.handle, context)) != nullptr)
        left++;
    EXPECT_EQ(left, 2u);
}

TEST(CertificateStore, NoContainerNameDamagesTheFile)
{
    const PlatformRoot root;
    const Store store;
    const Context context = store.Add(TestCertificate());
    for (const char* name : {"", " a ", "a\\b", "a\\nb", "a\\", "a\nKeyProvInfo.Flags: 7\n", "\r\n", "ж😀",
                             "a\n-----BEGIN CERTIFICATE-----\n"}) {
        ASSERT_TRUE(SetKey(context, ToUtf16(name)));
        EXPECT_EQ(KeyOf(store.First()), name + kBound);
    }
    const std::string path = root.File(FileOf(DerOf(context)));
    const std::string pem = ReadFileText(path).substr(ReadFileText(path).rfind("-----BEGIN"));
    WriteFileText(path, "a note\r\nKeyProvInfo.ContainerName: by\\hand\r\nKeyProvInfo.Flags: 32\r\n" + pem);
    EXPECT_EQ(KeyOf(store.First()), "by\\hand|32|");
}

TEST(EnvelopedMessage, ADamagedContainerLeavesNothingInOpensslsQueue)
{
    const PlatformRoot root;
    const Store store;
    ASSERT_TRUE(SetKey(store.Add(ReadFileText(KELVARO_TEST_DATA "/pkcs7/me.crt")), u"box"));
    WriteFileText(root.File("keycontainers/box.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const std::string message = ReadFileText(KELVARO_TEST_DATA "/pkcs7/aes-128-cbc.der");
    HCERTSTORE handle = store.handle;
    CRYPT_DECRYPT_MESSAGE_PARA para = {sizeof para, kEncodings, 1, &handle, 0};
    DWORD size = 0;
    EXPECT_EQ(ErrorOf(CryptDecryptMessage(&para, BytesOf(message), SizeOf(message), nullptr, &size, nullptr)),
              DWORD(NTE_BAD_KEYSET));
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(CertificateStore, ReadersSeeWholeFilesWhileOthersWrite)
{
    const PlatformRoot root;
    const std::string der = TestCertificate();
    Store().Add(der);
    OnThreadsAndInAChild(2, [&der](int number) {
        if (number == 0) {
            for (int i = 0; i < 100; i++)
                ASSERT_EQ(Store().Names(), std::vector<std::string>{"web01"});
            return;
        }
        for (int i = 0; i < 20; i++) {
            const Store store;
            ASSERT_TRUE(SetKey(store.Add(der), std::u16string(size_t(i) + 1, u'x')));
        }
    });
    EXPECT_EQ(KeyOf(Store().First()), std::string(20, 'x') + kBound);
}
