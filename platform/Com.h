// The few component-model names the launcher speaks: result codes, interface ids, IUnknown,
// UTF-16 BSTR strings, one-dimensional BSTR vectors (SAFEARRAY) and an in-memory IStream.
// Written for this program; only what it uses is here.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace kiv {

// ---- Result codes -------------------------------------------------------------------------------
using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
// Error 2 (file not found) as a result code: the answer for an assembly the host does not supply.
constexpr HRESULT HRESULT_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002);
// Errors 126 (module not found), 127 (procedure not found) and 122 (buffer too small) as codes.
constexpr HRESULT HRESULT_MOD_NOT_FOUND = static_cast<HRESULT>(0x8007007E);
constexpr HRESULT HRESULT_PROC_NOT_FOUND = static_cast<HRESULT>(0x8007007F);
constexpr HRESULT HRESULT_INSUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007A);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// ---- Interface ids ------------------------------------------------------------------------------
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend bool operator==(const GUID& a, const GUID& b) {
        return std::memcmp(&a, &b, sizeof(GUID)) == 0;
    }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// ---- IUnknown -----------------------------------------------------------------------------------
// Reference counting as the component model has it: AddRef/Release return the new count and the
// object destroys itself when Release brings the count to 0.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

  protected:
    ~IUnknown() = default;
};

inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---- BSTR ---------------------------------------------------------------------------------------
// UTF-16 text with its byte length stored in the 4 bytes before the first character and a zero
// character after the last. A null BSTR is the empty text.
using OLECHAR = char16_t;
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);                           // null in, null out
BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length);  // text may be null: zeros
void SysFreeString(BSTR text);                                      // null is ignored
std::uint32_t SysStringLen(BSTR text);                              // characters; 0 for null

// ---- SAFEARRAY of BSTR --------------------------------------------------------------------------
// Only one-dimensional vectors of BSTR exist here. The array owns its strings.
struct SAFEARRAY {
    std::uint16_t cDims;
    std::int32_t lLbound;
    std::uint32_t cElements;
    BSTR* pvData;
};

// A vector of `count` empty elements starting at index `lowerBound`; null when out of memory.
SAFEARRAY* SafeArrayCreateVectorOfBstr(std::int32_t lowerBound, std::uint32_t count);
// Stores a copy of `value` at `index` (freeing what was there). DISP_E_BADINDEX out of range,
// E_OUTOFMEMORY when the copy cannot be made, E_INVALIDARG without an array.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const std::int32_t* index, BSTR value);
// Hands out a copy of the element at `index`, which the caller frees.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const std::int32_t* index, BSTR* value);
// Frees the array and every string in it; null is ignored.
HRESULT SafeArrayDestroy(SAFEARRAY* array);

// ---- IStream over memory ------------------------------------------------------------------------
enum STREAM_SEEK : std::uint32_t { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STATFLAG : std::uint32_t { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1 };

// What Stat tells about a stream.
struct STATSTG {
    // The name the stream was given when it was created, in the process's multibyte charset;
    // empty for an unnamed stream or when STATFLAG_NONAME was asked for.
    std::string name;
    std::uint64_t cbSize = 0;  // size in bytes
};

struct IStream : IUnknown {
    // Reads up to `count` bytes at the current position; `read` (optional) gets the number read.
    virtual HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) = 0;
    // Writes at the current position, growing the stream as needed.
    virtual HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) = 0;
    // Moves the position; a position before 0 is STG_E_INVALIDFUNCTION.
    virtual HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* newPosition) = 0;
    // The stream's size in bytes.
    virtual HRESULT GetSize(std::uint64_t* size) = 0;
    // The stream's name (fixed at creation) and size; `flags` is a STATFLAG value.
    virtual HRESULT Stat(STATSTG* statstg, std::uint32_t flags) = 0;

  protected:
    ~IStream() = default;
};

inline constexpr IID IID_IStream = {
    0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Our own addition to the in-memory stream: its bytes in place, for readers that would otherwise
// copy them out. The view is valid while the stream lives and nobody writes to it.
struct IStreamBuffer : IUnknown {
    virtual HRESULT GetBuffer(const unsigned char** data, std::uint64_t* size) = 0;

  protected:
    ~IStreamBuffer() = default;
};

inline constexpr IID IID_IStreamBuffer = {
    0x4b1c8a10, 0x6f0e, 0x4a11, {0x9d, 0x40, 0x4b, 0x49, 0x56, 0x01, 0x00, 0x20}};

// Creates a stream over `bytes` (`size` of them), which it takes over without copying, positioned
// at 0, holding one reference for the caller; otherwise as CreateStreamOnHGlobal. Also answers
// IStreamBuffer.
HRESULT CreateStreamOnBuffer(std::unique_ptr<unsigned char[]> bytes, std::uint64_t size,
                             IStream** stream, const char* name = nullptr);

// Creates an empty growable in-memory stream, positioned at 0, holding one reference for the
// caller. `memory` must be null (no initial memory); the memory always goes with the stream.
// `name` (optional) is what Stat reports as the stream's name, for example the archive entry whose
// bytes the stream will hold; it cannot be changed afterwards.
HRESULT CreateStreamOnHGlobal(void* memory, bool deleteOnRelease, IStream** stream,
                              const char* name = nullptr);

// ---- Helper for the host objects' reference counts ----------------------------------------------
// Starts at 0, changed atomically, as every host object's count is.
class RefCount {
  public:
    std::uint32_t Increment() { return ++m_count; }
    std::uint32_t Decrement() { return --m_count; }
    std::uint32_t Value() const { return m_count.load(); }

  private:
    std::atomic<std::uint32_t> m_count{0};
};

}  // namespace kiv
