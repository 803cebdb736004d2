// Imports that only the Linux build can test: enveloped keys, whose recipient's key is in one of the platform's
// containers, and encrypted keys while allocations fail.
#include <filesystem>
#include <fstream>

#include "tests/provider/envelope_maker.h"
#include "tests/provider/fail_each.h"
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
    std::string ImportEnvelope(const Bytes& envelope, const Bytes& certificates, DWORD flags = 0)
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
    const Bytes second = SerializedStore(StoreRecord(32, Other().Certificate()) + StoreRecord(11, {1, 2, 3}) +
                                         ProviderInfo("box", 0) + StoreRecord(32, Me().Certificate()));
    const Row<const char*, const Recipient&, Bytes, DWORD> rows[] = {
        {"DES-EDE3-CBC", Me(), Box(Me()), 0},
        {"AES-128-CBC", Me(), Box(Me()), NCRYPT_OVERWRITE_KEY_FLAG | NCRYPT_NO_KEY_VALIDATION},
        {"AES-192-CBC", Me(), Box(Me(), 0, true), NCRYPT_SILENT_FLAG},
        {"AES-256-CBC", Me(), Box(Me()), kLater},
        {"AES-256-CBC", Other(), Box(Other(), kMachineContainer), 0},
        {"AES-256-CBC", Other(), Box(Other(), kMachineContainer, true), 0},
        {"AES-256-CBC", Me(), second, 0},
    };
    for (const auto& [cipher, recipient, store, flags] : rows) {
        SCOPED_TRACE(cipher);
        ASSERT_EQ(kDone, ImportEnvelope(recipient.Seal(blob, cipher), store, flags));
        ExpectNameless(blob, "RSAPRIVATEBLOB", (flags & kLater) == 0, true);
    }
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
    Parameters newer = {{47, store}}, empty = {{47, store}};
    newer.version = 1;
    empty.rows[0].pvBuffer = nullptr;
    for (Parameters* const parameters : {static_cast<Parameters*>(nullptr), &newer, &empty})
        EXPECT_EQ(Hex(NTE_INVALID_PARAMETER), Import("PKCS7_ENVELOPE", envelope, parameters));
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
    Bytes rc2 = sealed;
    const Bytes tripleDes = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};
    std::search(rc2.begin(), rc2.end(), tripleDes.begin(), tripleDes.end())[7] = 0x02;
    const auto boxed = [](const char* name) { return Box(Me(), 0, false, name); };
    const Row<const char*, Bytes, Bytes, SECURITY_STATUS> rows[] = {
        {"a blob of 1024 bits", Me().Seal(RsaBlob(1024)), store, NTE_BAD_KEY},
        {"no blob", Me().Seal({1, 2, 3}), store, NTE_BAD_KEY},
        {"a public blob", Me().Seal(RsaBlob(2048, BCRYPT_RSAPUBLIC_MAGIC)), store, NTE_BAD_KEY},
        {"for somebody else", Other().Seal(blob), store, NTE_BAD_DATA},
        {"no such container", sealed, boxed("missing"), NTE_BAD_DATA},
        {"a container under a password", sealed, boxed("locked"), NTE_BAD_DATA},
        {"a damaged container", sealed, boxed("damaged"), NTE_BAD_DATA},
        {"a container outside of its folder", sealed, boxed("../../outside"), NTE_BAD_DATA},
        {"a container of the machine's that is not there", sealed, Box(Me(), kMachineContainer), NTE_BAD_DATA},
        {"a certificate without a container", sealed, SerializedStore(StoreRecord(32, Me().Certificate())),
         NTE_BAD_DATA},
        {"no certificate", sealed, SerializedStore({}), NTE_BAD_DATA},
        {"RC2", rc2, store, NTE_BAD_DATA},
        {"half an envelope", Bytes(sealed.begin(), sealed.begin() + 300), store, NTE_BAD_DATA},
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
    for (const auto& [name, envelope, certificates, status] : rows)
        EXPECT_EQ(Hex(status), ImportEnvelope(envelope, certificates)) << name;
    // With another key the padding looks right one time in 256; the content isn't a blob then.
    const std::string wrongKey = ImportEnvelope(sealed, Box(Me(), 0, false, "other"));
    EXPECT_TRUE(wrongKey == Hex(NTE_BAD_DATA) || wrongKey == Hex(NTE_BAD_KEY)) << wrongKey;
    SetLogLevel(0);
    for (size_t size = 1; size < store.size(); size++) {
        Parameters parameters = {{47, Bytes(store.begin(), store.begin() + static_cast<ptrdiff_t>(size))}};
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(Hex(NTE_INVALID_PARAMETER), Hex(ImportInto(&key, "PKCS7_ENVELOPE", {0x30}, parameters.list())))
            << size;
    }
}

// What the platform can't decode without memory counts as malformed.
TEST_F(ImportTest, EveryAllocationOfAnEncryptedImportMayFail)
{
    SetLogLevel(0);
    const Bytes usage = WithAttributes(Attribute(Der(0x03, {7, 0x80})));
    for (const Bytes& data : {usage, ReadPkcs8("pbes2-sha256-aes256"), ReadPkcs8("pkcs12-sha1-3des")}) {
        for (const bool allAfter : {false, true}) {
            Parameters parameters = {{46, TextBytes("secret")}};
            NCRYPT_KEY_HANDLE key = 0;
            const auto import = [&] { return ImportInto(&key, "PKCS8_PRIVATEKEY", data, parameters.list()); };
            const auto judge = [&](SECURITY_STATUS status, size_t failAt) {
                EXPECT_TRUE(status == NTE_NO_MEMORY || status == NTE_BAD_DATA || status == NTE_INTERNAL_ERROR)
                    << failAt << " " << Hex(status);
                EXPECT_EQ(0u, key);
            };
            EXPECT_GT(FailEach(import, judge, allAfter), 4u);
            EXPECT_EQ(0, table->FreeKey(provider, key));
        }
    }
}

}  // namespace
