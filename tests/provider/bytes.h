// Bytes as hosts pass them: numbers, texts, structures, blobs.
#pragma once

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/base64.h"
#include "tests/common/host.h"
#include "tests/common/row.h"

inline Bytes operator+(Bytes left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

template <class T>
Bytes BytesOf(const T& value)
{
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&value);
    return Bytes(bytes, bytes + sizeof(value));
}

inline Bytes Words(std::initializer_list<DWORD> words)
{
    Bytes bytes;
    for (const DWORD word : words)
        bytes = bytes + BytesOf(word);
    return bytes;
}

inline Bytes TextBytes(const std::string& text, bool terminated = true)
{
    const TextString wide = Wide(text);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(wide.c_str());
    return Bytes(bytes, bytes + (wide.size() + (terminated ? 1 : 0)) * sizeof(WCHAR));
}

// A file of tests/data.
inline Bytes ReadData(const std::string& name)
{
    std::ifstream file(KELVARO_TEST_DATA "/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

inline Bytes ReadPkcs8(const std::string& name)
{
    return ReadData("pkcs8/" + name + ".der");
}

inline std::string PrivateKeyPem(const char* name)
{
    return "-----BEGIN PRIVATE KEY-----\n" + Base64(ReadPkcs8(name)) + "\n-----END PRIVATE KEY-----\n";
}

// 1, 2, 3, ...
inline Bytes Pattern(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<BYTE>(i + 1);
    return bytes;
}

// A BCRYPT_RSAKEY_BLOB of zeros, with all its parts.
inline Bytes RsaBlob(DWORD bits, DWORD magic = BCRYPT_RSAPRIVATE_MAGIC)
{
    const DWORD half = bits / 16;
    const bool full = magic == BCRYPT_RSAFULLPRIVATE_MAGIC;
    const Bytes parts(3 + bits / 8 * (full ? 2 : 1) + half * (full ? 5 : 2));
    return BytesOf(BCRYPT_RSAKEY_BLOB{magic, bits, 3, bits / 8, half, half}) + parts;
}

// A self-relative security descriptor of an owner with two sub-authorities: 20 bytes of head, 16 of owner.
inline Bytes Descriptor()
{
    SECURITY_DESCRIPTOR_RELATIVE head = {};
    head.Revision = SECURITY_DESCRIPTOR_REVISION;
    head.Control = SE_SELF_RELATIVE;
    head.Owner = sizeof(head);
    return BytesOf(head) + Bytes{1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0, 0, 0, 0};
}

struct Result {
    SECURITY_STATUS status = 0;
    Bytes bytes;       // what was written, when the call succeeded
    DWORD needed = 0;  // *pcbResult
};

// Reads as hosts do: asks for the size, then for the bytes, and expects the same size. call(buffer, room, &size).
template <class Call>
Result ReadAsked(Call call)
{
    Result result;
    result.status = call(nullptr, 0, &result.needed);
    if (result.status != 0)
        return result;
    // At least one byte: a NULL buffer would ask for the size again.
    result.bytes.resize(result.needed + 1);
    DWORD size = 0;
    result.status = call(result.bytes.data(), result.needed, &size);
    EXPECT_EQ(result.needed, size);
    result.bytes.resize(result.needed);
    return result;
}
