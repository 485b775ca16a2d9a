// Reference counting and QueryInterface for an object that implements one interface. The count
// starts at 0 (the first holder adds the first reference), changes atomically, and the object
// deletes itself when Release brings it back to 0. QueryInterface answers IUnknown and the one
// interface; anything else gets E_NOINTERFACE and a null pointer.
#pragma once

#include <cstdint>

#include "platform/Com.h"

namespace kiv {

template <typename Interface, const IID& InterfaceId>
class ComObject : public Interface {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == InterfaceId) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return m_cRef.Increment(); }
    std::uint32_t Release() override {
        const std::uint32_t count = m_cRef.Decrement();
        if (count == 0)
            delete this;
        return count;
    }

  protected:
    ComObject() = default;
    virtual ~ComObject() = default;

  private:
    RefCount m_cRef;
};

// The same for an object that implements a second interface beside the first: QueryInterface
// also answers `SecondId`, and both interfaces share the one count.
template <typename Interface, const IID& InterfaceId, typename Second, const IID& SecondId>
class ComObject2 : public ComObject<Interface, InterfaceId>, public Second {
    using First = ComObject<Interface, InterfaceId>;

  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv && riid == SecondId) {
            *ppv = static_cast<Second*>(this);
            AddRef();
            return S_OK;
        }
        return First::QueryInterface(riid, ppv);
    }
    std::uint32_t AddRef() override { return First::AddRef(); }
    std::uint32_t Release() override { return First::Release(); }

  protected:
    ComObject2() = default;
    ~ComObject2() override = default;
};

}  // namespace kiv
