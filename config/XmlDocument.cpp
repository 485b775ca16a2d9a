// Placeholder until the real implementation lands; answers failure everywhere.
#include "config/XmlDocument.h"

#include "platform/ComError.h"

struct XmlDocument::State {};
XmlNode XmlNode::SelectSingleNode(std::u16string_view) const { throw ComError(E_NOTIMPL, ""); }
std::u16string XmlNode::Text() const { throw ComError(E_NOTIMPL, ""); }
void XmlNode::SetText(std::u16string_view) { throw ComError(E_NOTIMPL, ""); }
std::u16string XmlNode::NodeName() const { throw ComError(E_NOTIMPL, ""); }
XmlNode XmlNode::GetAttribute(std::u16string_view) const { throw ComError(E_NOTIMPL, ""); }
void XmlNode::SetAttribute(std::u16string_view, std::u16string_view) { throw ComError(E_NOTIMPL, ""); }
void XmlNode::AppendChild(XmlNode) { throw ComError(E_NOTIMPL, ""); }
void XmlNode::RemoveChild(XmlNode) { throw ComError(E_NOTIMPL, ""); }
HRESULT XmlDocument::Create(std::unique_ptr<XmlDocument>*) { return E_NOTIMPL; }
XmlDocument::XmlDocument() = default;
XmlDocument::~XmlDocument() = default;
void XmlDocument::SetAsync(bool) {}
void XmlDocument::SetPreserveWhiteSpace(bool) {}
void XmlDocument::SetProperty(std::u16string_view, std::u16string_view) {}
bool XmlDocument::LoadXml(std::u16string_view) { return false; }
bool XmlDocument::Load(const std::string&) { return false; }
XmlNode XmlDocument::DocumentElement() { return {}; }
XmlNode XmlDocument::CreateElement(std::u16string_view) { return {}; }
std::u16string XmlDocument::Xml() const { return {}; }
void XmlDocument::Save(const std::string&) const { throw ComError(E_NOTIMPL, ""); }
