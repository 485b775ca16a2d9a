#include "platform/Com.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "platform/ComObject.h"

namespace kiv {

// ---- BSTR ---------------------------------------------------------------------------------------

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
    const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(OLECHAR);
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
    chars[length] = u'\0';
    return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text)
        return nullptr;
    return SysAllocStringLen(text, static_cast<std::uint32_t>(std::u16string_view(text).size()));
}

void SysFreeString(BSTR text) {
    if (text)
        std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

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
        array->pvData = new (std::nothrow) BSTR[count]();
        if (!array->pvData) {
            delete array;
            return nullptr;
        }
    }
    return array;
}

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
    for (std::uint32_t i = 0; i < array->cElements; ++i)
        SysFreeString(array->pvData[i]);
    delete[] array->pvData;
    delete array;
    return S_OK;
}

// ---- IStream over memory ------------------------------------------------------------------------

namespace {

class MemoryStream final : public ComObject<IStream, IID_IStream> {
  public:
    explicit MemoryStream(std::string name) : name_(std::move(name)) {}

    HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) override {
        if (!buffer && count)
            return E_POINTER;
        std::uint64_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        const auto n = static_cast<std::uint32_t>(available < count ? available : count);
        if (n)
            std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        if (read)
            *read = n;
        return n < count ? S_FALSE : S_OK;
    }

    HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) override {
        if (!buffer && count)
            return E_POINTER;
        try {
            if (position_ + count > bytes_.size())
                bytes_.resize(position_ + count);
        } catch (const std::bad_alloc&) {
            if (written)
                *written = 0;
            return E_OUTOFMEMORY;
        }
        if (count)
            std::memcpy(bytes_.data() + position_, buffer, count);
        position_ += count;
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
                base = static_cast<std::int64_t>(position_);
                break;
            case STREAM_SEEK_END:
                base = static_cast<std::int64_t>(bytes_.size());
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        if (base + move < 0)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::uint64_t>(base + move);
        if (newPosition)
            *newPosition = position_;
        return S_OK;
    }

    HRESULT GetSize(std::uint64_t* size) override {
        if (!size)
            return E_POINTER;
        *size = bytes_.size();
        return S_OK;
    }

    HRESULT Stat(STATSTG* statstg, std::uint32_t flags) override {
        if (!statstg)
            return E_POINTER;
        try {
            statstg->name = (flags & STATFLAG_NONAME) ? std::string() : name_;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        statstg->cbSize = bytes_.size();
        return S_OK;
    }

  private:
    ~MemoryStream() override = default;

    const std::string name_;
    std::vector<unsigned char> bytes_;
    std::uint64_t position_ = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(void* memory, bool /*deleteOnRelease*/, IStream** stream,
                              const char* name) {
    if (!stream)
        return E_POINTER;
    *stream = nullptr;
    if (memory)
        return E_INVALIDARG;
    MemoryStream* created = nullptr;
    try {
        created = new MemoryStream(name ? name : "");
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    created->AddRef();
    *stream = created;
    return S_OK;
}

}  // namespace kiv
