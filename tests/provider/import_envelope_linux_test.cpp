// Import of enveloped keys. The recipient's key stands in a container of the platform's.
#include <filesystem>
#include <fstream>

#include "provider/property_list.h"
#include "tests/provider/envelope_maker.h"
#include "tests/provider/import_fixture.h"

namespace {

constexpr DWORD kMachineContainer = 0x20;

class EnvelopeTest : public ImportTest {
  protected:
    void PutContainer(const std::string& name, const std::string& pem, bool machine = false)
    {
        const std::string folder = root.directory() + (machine ? "/root" : "/root/user") + "/keycontainers";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + name + ".pem") << pem;
    }
    SECURITY_STATUS ImportEnvelope(const Bytes& envelope, const Bytes& certificates, DWORD flags = 0)
    {
        Parameters parameters = {{47, certificates}};
        return Import("PKCS7_ENVELOPE", envelope, &parameters, flags);
    }
    // The store with the recipient's certificate in container "box".
    static Bytes Box(const Recipient& recipient, DWORD flags = 0, bool wide = false, const std::string& name = "box")
    {
        return SerializedStore(ProviderInfo(name, flags, wide) + StoreRecord(32, recipient.Certificate()));
    }

    static const Recipient& Me()
    {
        static const Recipient me;
        return me;
    }
    static const Recipient& Other()
    {
        static const Recipient other;
        return other;
    }
    const Bytes blob = RsaBlob(2048, BCRYPT_RSAFULLPRIVATE_MAGIC);
};

TEST_F(EnvelopeTest, EveryCipherAndFormOfStore)
{
    PutContainer("box", Me().ContainerPem());
    PutContainer("box", Other().ContainerPem(), true);
    const struct {
        const char* name;
        const char* cipher;
        const Recipient& recipient;
        Bytes store;
        DWORD flags;
    } rows[] = {
        {"3DES", "DES-EDE3-CBC", Me(), Box(Me()), 0},
        {"AES-128", "AES-128-CBC", Me(), Box(Me()), NCRYPT_OVERWRITE_KEY_FLAG | NCRYPT_NO_KEY_VALIDATION},
        {"AES-192", "AES-192-CBC", Me(), Box(Me(), 0, true), NCRYPT_SILENT_FLAG},
        {"AES-256", "AES-256-CBC", Me(), Box(Me()), kLater},
        {"a container of the machine", "AES-256-CBC", Other(), Box(Other(), kMachineContainer), 0},
        {"the same with wide offsets", "AES-256-CBC", Other(), Box(Other(), kMachineContainer, true), 0},
        {"the second certificate, and properties of no interest", "AES-256-CBC", Me(),
         SerializedStore(StoreRecord(32, Other().Certificate()) + StoreRecord(11, {1, 2, 3}) + ProviderInfo("box", 0) +
                         StoreRecord(32, Me().Certificate())),
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ("0x00000000", Hex(ImportEnvelope(row.recipient.Seal(blob, row.cipher), row.store, row.flags)));
        EXPECT_EQ(blob, KeptBlob());
        EXPECT_EQ("RSAPRIVATEBLOB", Narrow(imported()->pszPrivateBlobType));
        EXPECT_EQ((row.flags & kLater) ? 0u : 1u, imported()->fFinalized);
        EXPECT_EQ(1u, imported()->fMachineKey);
        EXPECT_EQ(ProviderRecord()->machineKvc, imported()->kvc);
        EXPECT_EQ(2048u, imported()->dwBitLength);
        EXPECT_EQ(3u, imported()->dwKeyUsage);
    }
    EXPECT_EQ(0u, sim.Journal().size());
}

TEST_F(EnvelopeTest, ParameterLists)
{
    PutContainer("box", Me().ContainerPem());
    const Bytes envelope = Me().Seal(blob);
    const Bytes store = Box(Me());
    const Bytes name = TextBytes("name");
    const std::vector<ParameterRow> rows = {
        {"with a name", {{45, name}, {47, store}}, 0},
        {"with an object id", {{47, store}, {41, {1}}}, 0},
        {"with parameters of an algorithm", {{42, {1}}, {47, store}}, 0},
        {"with an empty name", {{45, {}}, {47, store}}, 0},
        {"two stores, the last counts", {{47, {1}}, {47, store}}, 0},
        {"nothing", {}, NTE_INVALID_PARAMETER},
        {"three buffers", {{45, name}, {47, store}, {41, {1}}}, NTE_INVALID_PARAMETER},
        {"no store", {{45, name}}, NTE_INVALID_PARAMETER},
        {"an empty store", {{47, {}}}, NTE_INVALID_PARAMETER},
        {"name without a zero character", {{45, TextBytes("n", false)}, {47, store}}, NTE_INVALID_PARAMETER},
        {"zeros that are no character", {{45, {1, 0, 0, 1}}, {47, store}}, NTE_INVALID_PARAMETER},
        {"algorithm id", {{43, {}}, {47, store}}, NTE_INVALID_PARAMETER},
        {"attributes", {{44, {1}}, {47, store}}, NTE_INVALID_PARAMETER},
        {"secret", {{47, store}, {46, name}}, NTE_INVALID_PARAMETER},
        {"unknown", {{47, store}, {99, name}}, NTE_INVALID_PARAMETER},
    };
    ImportWith(rows, "PKCS7_ENVELOPE", envelope, 0);
    EXPECT_EQ(Hex(NTE_INVALID_PARAMETER), Hex(Import("PKCS7_ENVELOPE", envelope)));
    Parameters newer = {{47, store}};
    newer.version = 1;
    EXPECT_EQ(Hex(NTE_INVALID_PARAMETER), Hex(Import("PKCS7_ENVELOPE", envelope, &newer)));
    Parameters bent = {{47, store}};
    bent.rows[0].pvBuffer = nullptr;
    EXPECT_EQ(Hex(NTE_INVALID_PARAMETER), Hex(Import("PKCS7_ENVELOPE", envelope, &bent)));
}

TEST_F(EnvelopeTest, WhatDoesNotOpenOrIsNoKey)
{
    PutContainer("box", Me().ContainerPem());
    PutContainer("other", Other().ContainerPem());
    PutContainer("locked", Me().ContainerPem("password"));
    PutContainer("damaged", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    std::ofstream(root.directory() + "/root/outside.pem") << Me().ContainerPem();
    const Bytes store = Box(Me());
    const Bytes sealed = Me().Seal(blob, "DES-EDE3-CBC");
    const Bytes tripleDes = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};
    Bytes rc2 = sealed;
    const auto at = std::search(rc2.begin(), rc2.end(), tripleDes.begin(), tripleDes.end());
    ASSERT_NE(rc2.end(), at);
    at[7] = 0x02;
    Bytes altered = sealed;
    altered.back() ^= 1;
    const auto boxed = [&](const std::string& name) { return Box(Me(), 0, false, name); };
    const struct {
        const char* name;
        Bytes envelope, store;
        SECURITY_STATUS status;
    } rows[] = {
        {"a blob of 1024 bits", Me().Seal(RsaBlob(1024)), store, NTE_BAD_KEY},
        {"no blob", Me().Seal({1, 2, 3}), store, NTE_BAD_KEY},
        {"a public blob", Me().Seal(RsaBlob(2048, BCRYPT_RSAPUBLIC_MAGIC)), store, NTE_BAD_KEY},
        {"for somebody else", Other().Seal(blob), store, NTE_BAD_DATA},
        {"another one's key in the container", sealed, boxed("other"), NTE_BAD_DATA},
        {"no such container", sealed, boxed("missing"), NTE_BAD_DATA},
        {"a container under a password", sealed, boxed("locked"), NTE_BAD_DATA},
        {"a damaged container", sealed, boxed("damaged"), NTE_BAD_DATA},
        {"a container outside of its folder", sealed, boxed("../../outside"), NTE_BAD_DATA},
        {"a container of the machine's that is not there", sealed, Box(Me(), kMachineContainer), NTE_BAD_DATA},
        {"a certificate without a container", sealed, SerializedStore(StoreRecord(32, Me().Certificate())),
         NTE_BAD_DATA},
        {"no certificate", sealed, SerializedStore({}), NTE_BAD_DATA},
        {"RC2", rc2, store, NTE_BAD_DATA},
        {"an altered envelope", altered, store, NTE_BAD_DATA},
        {"half an envelope", Bytes(sealed.begin(), sealed.begin() + 300), store, NTE_BAD_DATA},
        {"something else", ReadPkcs8("rsa2048"), store, NTE_BAD_DATA},
        {"one byte", {0x30}, store, NTE_BAD_DATA},
        {"no store", sealed, {1, 2, 3}, NTE_INVALID_PARAMETER},
        {"a certificate alone", sealed, Me().Certificate(), NTE_INVALID_PARAMETER},
        {"a damaged certificate", sealed, SerializedStore(StoreRecord(32, {0x30, 0x03, 2, 1, 1})),
         NTE_INVALID_PARAMETER},
        {"container's name without an end", sealed,
         SerializedStore(StoreRecord(2, Bytes(28, 28)) + StoreRecord(32, Me().Certificate())), NTE_INVALID_PARAMETER},
        {"a size beyond the store", sealed, SerializedStore({32, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
         NTE_INVALID_PARAMETER},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Hex(row.status), Hex(ImportEnvelope(row.envelope, row.store)));
    }
}

TEST_F(EnvelopeTest, NoCutOfAStoreOpens)
{
    root.SetNumber(HKEY_LOCAL_MACHINE, "LoggingLevel", 0);
    Reattach();
    const Bytes store = Box(Me());
    for (size_t size = 1; size < store.size(); size++) {
        Parameters parameters = {{47, Bytes(store.begin(), store.begin() + static_cast<ptrdiff_t>(size))}};
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(Hex(NTE_INVALID_PARAMETER), Hex(ImportInto(&key, "PKCS7_ENVELOPE", {0x30}, parameters.list())))
            << size;
    }
}

}  // namespace
