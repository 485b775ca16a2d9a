// The interface between the launcher and its managed domain manager (KIVLoader.ILoaderManager).
#pragma once

#include <cstdint>

#include "platform/Com.h"

namespace kiv {

// Shared with the managed declaration ([Guid] on KIVLoader.ILoaderManager).
// {6B1E2F0A-3C5D-4E7F-8A9B-0C1D2E3F4A5B}
inline constexpr IID IID_ILoaderManager = {
    0x6B1E2F0A, 0x3C5D, 0x4E7F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};
inline constexpr const char* kLoaderManagerIidText = "6B1E2F0A-3C5D-4E7F-8A9B-0C1D2E3F4A5B";

struct ILoaderManager : IUnknown {
    // isDebug: non-zero means true.
    virtual HRESULT Configure(std::int16_t isDebug, BSTR ArchiveFileName) = 0;
    // Runs the application's entry point; *result receives its 32-bit result.
    virtual HRESULT Run(BSTR AssemblyName, BSTR TypeName, SAFEARRAY* Parameters,
                        std::int32_t* result) = 0;
};

}  // namespace kiv
