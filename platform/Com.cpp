#include "platform/Com.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/ComObject.h"

namespace kiv {

// ---- BSTR ---------------------------------------------------------------------------------------

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
    const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(OLECHAR);
    // The block holds the length prefix, the characters and a terminator. For "abc" that is 4 + 6
    // + 2 = 12 bytes with 6 in the prefix, and the caller gets the address 4 bytes in.
    auto* block =
        static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const std::uint32_t byteLength = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &byteLength, sizeof byteLength);
    auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof(std::uint32_t));
    if (text) {
        std::memcpy(chars, text, bytes);
    } else {
        std::memset(chars, 0, bytes);
    }
    // The terminator is not counted in the prefix.
    chars[length] = u'\0';
    return chars;
}

// The length is found by scanning, so the copy ends at the first zero character; text with
// embedded zeros needs SysAllocStringLen.
BSTR SysAllocString(const OLECHAR* text) {
    if (!text)
        return nullptr;
    return SysAllocStringLen(text, static_cast<std::uint32_t>(std::u16string_view(text).size()));
}

// Steps back over the prefix to the address malloc returned, so only strings allocated by the
// functions above may be passed.
void SysFreeString(BSTR text) {
    if (text)
        std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

// Reads the prefix instead of scanning, so embedded zeros count: a prefix of 6 gives 3 characters.
std::uint32_t SysStringLen(BSTR text) {
    if (!text)
        return 0;
    std::uint32_t byteLength;
    std::memcpy(&byteLength, reinterpret_cast<unsigned char*>(text) - sizeof byteLength,
                sizeof byteLength);
    return byteLength / sizeof(OLECHAR);
}

// ---- SAFEARRAY ----------------------------------------------------------------------------------

SAFEARRAY* SafeArrayCreateVectorOfBstr(std::int32_t lowerBound, std::uint32_t count) {
    auto* array = new (std::nothrow) SAFEARRAY{1, lowerBound, count, nullptr};
    if (!array)
        return nullptr;
    if (count > 0) {
        // The parentheses set every slot to null, which reads as empty text and can be freed
        // before anything is stored.
        array->pvData = new (std::nothrow) BSTR[count]();
        if (!array->pvData) {
            delete array;
            return nullptr;
        }
    }
    return array;
}

// Turns a caller's index into a slot, or null when out of range. With lower bound 1 and 3
// elements, index 3 gives offset 2 and index 4 is refused. The subtraction is done in 64 bits so
// that extreme bounds cannot overflow.
static BSTR* ElementSlot(SAFEARRAY* array, const std::int32_t* index) {
    const std::int64_t offset = static_cast<std::int64_t>(*index) - array->lLbound;
    if (offset < 0 || offset >= array->cElements)
        return nullptr;
    return &array->pvData[offset];
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const std::int32_t* index, BSTR value) {
    if (!array || !index)
        return E_INVALIDARG;
    BSTR* slot = ElementSlot(array, index);
    if (!slot)
        return DISP_E_BADINDEX;
    // The copy is made before the old string is freed: when memory runs out the element keeps its
    // value, and `value` may even be the string already in the slot.
    BSTR copy = nullptr;
    if (value) {
        copy = SysAllocStringLen(value, SysStringLen(value));
        if (!copy)
            return E_OUTOFMEMORY;
    }
    SysFreeString(*slot);
    *slot = copy;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const std::int32_t* index, BSTR* value) {
    if (!array || !index || !value)
        return E_INVALIDARG;
    // On a bad index `*value` is left untouched; an empty slot succeeds with null.
    BSTR* slot = ElementSlot(array, index);
    if (!slot)
        return DISP_E_BADINDEX;
    *value = nullptr;
    if (*slot) {
        *value = SysAllocStringLen(*slot, SysStringLen(*slot));
        if (!*value)
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (!array)
        return S_OK;
    // The strings go first, since their pointers are lost with the slot array.
    for (std::uint32_t i = 0; i < array->cElements; ++i)
        SysFreeString(array->pvData[i]);
    delete[] array->pvData;
    delete array;
    return S_OK;
}

// ---- IStream over memory ------------------------------------------------------------------------

namespace {

class MemoryStream final
    : public ComObject2<IStream, IID_IStream, IStreamBuffer, IID_IStreamBuffer> {
  public:
    MemoryStream(std::string name, std::unique_ptr<unsigned char[]> bytes, std::uint64_t size)
        : m_name(std::move(name)), m_bytes(std::move(bytes)), m_size(size), m_capacity(size) {}

    HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) override {
        if (!buffer && count)
            return E_POINTER;
        std::uint64_t available = m_position < m_size ? m_size - m_position : 0;
        const auto n = static_cast<std::uint32_t>(available < count ? available : count);
        if (n)
            std::memcpy(buffer, m_bytes.get() + m_position, n);
        m_position += n;
        if (read)
            *read = n;
        return n < count ? S_FALSE : S_OK;
    }

    HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) override {
        if (!buffer && count)
            return E_POINTER;
        if (m_position + count > m_capacity && !Grow(m_position + count)) {
            if (written)
                *written = 0;
            return E_OUTOFMEMORY;
        }
        if (m_position > m_size)
            std::memset(m_bytes.get() + m_size, 0, m_position - m_size);
        if (count)
            std::memcpy(m_bytes.get() + m_position, buffer, count);
        m_position += count;
        if (m_position > m_size)
            m_size = m_position;
        if (written)
            *written = count;
        return S_OK;
    }

    HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* newPosition) override {
        std::int64_t base;
        switch (origin) {
            case STREAM_SEEK_SET:
                base = 0;
                break;
            case STREAM_SEEK_CUR:
                base = static_cast<std::int64_t>(m_position);
                break;
            case STREAM_SEEK_END:
                base = static_cast<std::int64_t>(m_size);
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        if (base + move < 0)
            return STG_E_INVALIDFUNCTION;
        m_position = static_cast<std::uint64_t>(base + move);
        if (newPosition)
            *newPosition = m_position;
        return S_OK;
    }

    HRESULT GetSize(std::uint64_t* size) override {
        if (!size)
            return E_POINTER;
        *size = m_size;
        return S_OK;
    }

    HRESULT Stat(STATSTG* statstg, std::uint32_t flags) override {
        if (!statstg)
            return E_POINTER;
        try {
            statstg->name = (flags & STATFLAG_NONAME) ? std::string() : m_name;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        statstg->cbSize = m_size;
        return S_OK;
    }

    HRESULT GetBuffer(const unsigned char** data, std::uint64_t* size) override {
        if (!data || !size)
            return E_POINTER;
        *data = m_bytes.get();
        *size = m_size;
        return S_OK;
    }

  private:
    ~MemoryStream() override = default;

    // Room for at least `needed` bytes, keeping the content; false when there is no memory.
    bool Grow(std::uint64_t needed) {
        const std::uint64_t capacity = std::max<std::uint64_t>(needed, m_capacity * 2);
        std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[capacity]);
        if (!grown)
            return false;
        if (m_size)
            std::memcpy(grown.get(), m_bytes.get(), m_size);
        m_bytes = std::move(grown);
        m_capacity = capacity;
        return true;
    }

    const std::string m_name;
    std::unique_ptr<unsigned char[]> m_bytes;
    std::uint64_t m_size = 0;
    std::uint64_t m_capacity = 0;
    std::uint64_t m_position = 0;
};

}  // namespace

HRESULT CreateStreamOnBuffer(std::unique_ptr<unsigned char[]> bytes, std::uint64_t size,
                             IStream** stream, const char* name) {
    if (!stream)
        return E_POINTER;
    *stream = nullptr;
    // Null bytes are fine for an empty stream; the first write then allocates.
    if (!bytes && size)
        return E_INVALIDARG;
    MemoryStream* created = nullptr;
    try {
        created = new MemoryStream(name ? name : "", std::move(bytes), size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The count starts at 0, so this adds the caller's reference.
    created->AddRef();
    *stream = static_cast<IStream*>(created);
    return S_OK;
}

HRESULT CreateStreamOnHGlobal(void* memory, bool /*deleteOnRelease*/, IStream** stream,
                              const char* name) {
    if (!stream)
        return E_POINTER;
    *stream = nullptr;
    if (memory)
        return E_INVALIDARG;
    return CreateStreamOnBuffer(nullptr, 0, stream, name);
}

}  // namespace kiv
