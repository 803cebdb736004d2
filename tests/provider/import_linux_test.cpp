// What only the Linux build can be asked: enveloped keys, whose recipient's key is in a container of the platform's,
// and secrets in freed memory: every block that the system gives back to the process heap is searched first.
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/provider/envelope_maker.h"
#include "tests/provider/fail_each.h"
#include "tests/provider/import_fixture.h"

namespace {

const Bytes kDerNull = {5, 0};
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
        ASSERT_EQ(kDone, ImportEnvelope(row.recipient.Seal(blob, row.cipher), row.store, row.flags));
        ExpectNameless(blob, "RSAPRIVATEBLOB", (row.flags & kLater) == 0, true);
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
    const Bytes tripleDes = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};
    Bytes rc2 = sealed;
    const auto at = std::search(rc2.begin(), rc2.end(), tripleDes.begin(), tripleDes.end());
    ASSERT_NE(rc2.end(), at);
    at[7] = 0x02;
    const auto boxed = [](const char* name) { return Box(Me(), 0, false, name); };
    const struct {
        const char* name;
        Bytes envelope, store;
        SECURITY_STATUS status;
    } rows[] = {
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
    for (const auto& row : rows)
        EXPECT_EQ(Hex(row.status), ImportEnvelope(row.envelope, row.store)) << row.name;
    // With another key one time in 256 the padding happens to look right, and what is opened is no blob.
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

// Searches freed blocks while one of these lives.
class HeapWatch {
  public:
    explicit HeapWatch(std::vector<Bytes> needles) : needles_(std::move(needles)) { current_ = this; }
    ~HeapWatch() { current_ = nullptr; }
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;

    static void Look(const void* block)
    {
        if (!current_ || !block)
            return;
        const BYTE* at = static_cast<const BYTE*>(block);
        const BYTE* const end = at + malloc_usable_size(const_cast<void*>(block));
        current_->looks++;
        for (const Bytes& needle : current_->needles_)
            current_->found += std::search(at, end, needle.begin(), needle.end()) != end;
    }

    size_t looks = 0, found = 0;

  private:
    static HeapWatch* current_;
    std::vector<Bytes> needles_;
};
HeapWatch* HeapWatch::current_ = nullptr;

// Out of private exponent, primes and coefficient of a PKCS#8 file of 2048 bits, in both orders of their bytes; and the
// password in every form.
std::vector<Bytes> PrivatePieces(const Bytes& der)
{
    std::vector<Bytes> pieces = {
        TextBytes("secret"), {'s', 'e', 'c', 'r', 'e', 't'}, {0, 's', 0, 'e', 0, 'c', 0, 'r', 0, 'e', 0, 't'}};
    for (const ptrdiff_t offset : {400, 700, 850, 1100}) {
        pieces.emplace_back(der.begin() + offset, der.begin() + offset + 16);
        pieces.emplace_back(pieces.back().rbegin(), pieces.back().rend());
    }
    return pieces;
}

using WipingTest = ImportTest;

// On every way out, also where an allocation fails, alone and with all that follow. What the platform can't decode for
// want of memory is as good as malformed.
TEST_F(WipingTest, OfImportedKeys)
{
    SetLogLevel(0);
    const Bytes der = ReadPkcs8("rsa2048"), encrypted = ReadPkcs8("pbes2-sha256-aes256");
    const struct {
        const char* name;
        Bytes data;
        std::string keyName;
        SECURITY_STATUS status;
    } rows[] = {
        {"plain", der, "", 0},
        {"with a usage", WithAttributes(Attribute(Der(0x03, {7, 0x80}))), "", 0},
        {"encrypted", encrypted, "", 0},
        {"encrypted by PKCS#12", ReadPkcs8("pkcs12-sha1-3des"), "", 0},
        {"a bad usage", WithAttributes(Attribute(kDerNull)), "", NTE_BAD_DATA},
        {"a name that is too long", encrypted, std::string(130, 'n'), NTE_INVALID_PARAMETER},
        {"a key that the vault doesn't make", encrypted, "refused", NTE_FAIL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Answer("/keys/refused/create?", 403, "", 2);
        Parameters parameters = {{46, TextBytes("secret")}};
        if (!row.keyName.empty())
            parameters.Add(45, TextBytes(row.keyName));
        NCRYPT_KEY_HANDLE key = 0;
        const auto import = [&] { return ImportInto(&key, "PKCS8_PRIVATEKEY", row.data, parameters.list()); };
        const auto free = [&] { return key ? table->FreeKey(provider, std::exchange(key, 0)) : 0; };
        HeapWatch watch(PrivatePieces(der));
        EXPECT_EQ(Hex(row.status), Hex(import()));
        EXPECT_EQ(0, free());
        for (const bool allAfter : {false, true}) {
            if (row.status != 0)
                break;
            const size_t failures = FailEach(
                import,
                [&](SECURITY_STATUS status, size_t failAt) {
                    EXPECT_TRUE(status == NTE_NO_MEMORY || status == NTE_BAD_DATA || status == NTE_INTERNAL_ERROR)
                        << failAt << " " << Hex(status);
                    EXPECT_EQ(0u, key);
                },
                allAfter);
            EXPECT_GT(failures, 4u);
            EXPECT_EQ(0, free());
        }
        EXPECT_GT(watch.looks, 0u);
        EXPECT_EQ(0u, watch.found);
    }
    HeapWatch watch(PrivatePieces(der));
    void* const block = HeapAlloc(GetProcessHeap(), 0, 2000);
    std::copy(der.begin(), der.begin() + 500, static_cast<BYTE*>(block));
    HeapFree(GetProcessHeap(), 0, block);
    EXPECT_EQ(1u, watch.found) << "the watch sees what is left";
}

TEST_F(WipingTest, OfPropertiesThatAHostReplacesOrReleases)
{
    const Bytes secret = TextBytes("a PIN of the host's");
    const struct {
        const char* name;
        Bytes value;
        DWORD flags;
    } rows[] = {
        {"SmartCardPin", secret, kOnly},
        {"PRIVATEBLOB", secret, kOnly},
        {"Use Context", secret, NCRYPT_PERSIST_FLAG},
        {"Security Descr", Descriptor() + secret, 4},
    };
    const NCRYPT_KEY_HANDLE key = Pending("RSA");
    // The magic words too: a freed handle is refused for as long as its memory can be read.
    HeapWatch watch({Bytes(secret.begin(), secret.end() - 2), BytesOf(KSP_PROVIDER_MAGIC), BytesOf(KSP_KEY_MAGIC)});
    for (int times = 0; times < 2; times++) {
        for (const auto& row : rows)
            EXPECT_EQ(0, SetKey(key, row.name, row.value, row.flags)) << row.name;
        EXPECT_EQ(0, SetProvider("Use Context", secret));
    }
    Forget(key);
    EXPECT_EQ(0, table->FreeKey(provider, key));
    FreeProvider(provider);
    EXPECT_GE(watch.looks, 2 * 6u);
    EXPECT_EQ(0u, watch.found);
}

}  // namespace

// HeapFree of the Linux build under its linker name.
BOOL RealHeapFree(HANDLE heap, DWORD flags, LPVOID block) __asm__("__real__Z8HeapFreePvjS_");
BOOL WrapHeapFree(HANDLE heap, DWORD flags, LPVOID block) __asm__("__wrap__Z8HeapFreePvjS_");

BOOL WrapHeapFree(HANDLE heap, DWORD flags, LPVOID block)
{
    HeapWatch::Look(block);
    return RealHeapFree(heap, flags, block);
}
