// The outcome of an operation below the launcher. Such operations never report a failure or end
// the process themselves: they answer a Status, and the launcher's step hands a failure to
// ReportError (core/Diagnostics.h), which shows it as the system words it.
#pragma once

#include <string>
#include <utility>

#include "platform/Com.h"

namespace kiv {

class [[nodiscard]] Status {
  public:
    static Status Ok() { return Status(); }
    // A failure whose report shows `message` (formatted printf-style and cut at 1023 characters,
    // as a report is) and names `code` (0 for none).
    static Status Failure(HRESULT code, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

    bool IsOk() const { return !m_failed; }
    HRESULT Code() const { return m_code; }
    const std::string& Message() const { return m_message; }

    // Marks a failure that `kivpack verify` and the debug trace tell more of than its message (a
    // damaged entry: verify checks every entry of the archive); its report says where to look.
    Status&& WithMoreInDetails() && {
        m_moreInDetails = true;
        return std::move(*this);
    }
    bool MoreInDetails() const { return m_moreInDetails; }

  private:
    Status() = default;
    bool m_moreInDetails = false;
    bool m_failed = false;
    HRESULT m_code = 0;
    std::string m_message;
};

}  // namespace kiv
