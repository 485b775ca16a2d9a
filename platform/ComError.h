// The launcher's component-model error: a failed result code with the library's description.
// Raised by the XML document class; each caller catches it at its own step boundary.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/Com.h"

namespace kiv {

class ComError : public std::runtime_error {
  public:
    ComError(HRESULT code, std::string description)
        : std::runtime_error(description), m_code(code), m_description(std::move(description)) {}
    HRESULT Code() const { return m_code; }
    // Empty when the failure carries no description.
    const std::string& Description() const { return m_description; }

  private:
    HRESULT m_code;
    std::string m_description;
};

}  // namespace kiv
