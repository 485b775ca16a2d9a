#include "config/XmlDocument.h"

#include <libxml/xmlIO.h>

#include <climits>
#include <utility>
#include <vector>

#include "config/XmlLibrary.h"
#include "platform/ComError.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace kiv {

namespace {

const xmlChar* X(const std::string& text) {
    return reinterpret_cast<const xmlChar*>(text.c_str());
}
std::string_view S(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Owner of text the library allocated.
struct LibraryText {
    xmlChar* text;
    explicit LibraryText(xmlChar* t) : text(t) {}
    ~LibraryText() { (*XmlLibrary().xmlFree)(text); }
    LibraryText(const LibraryText&) = delete;
    LibraryText& operator=(const LibraryText&) = delete;
};

// ---- The library's errors ------------------------------------------------------------------
// For the length of one operation, the library's reports come here instead of standard error;
// the last error (not warning) becomes the description of the ComError the operation raises.
class LibraryErrors {
  public:
    LibraryErrors()
        : structured_(*XmlLibrary().__xmlStructuredError()),
          structuredContext_(*XmlLibrary().__xmlStructuredErrorContext()),
          generic_(*XmlLibrary().__xmlGenericError()),
          genericContext_(*XmlLibrary().__xmlGenericErrorContext()) {
        XmlLibrary().xmlSetStructuredErrorFunc(this, &LibraryErrors::OnError);
        XmlLibrary().xmlSetGenericErrorFunc(nullptr, &LibraryErrors::Ignore);
    }
    ~LibraryErrors() {
        XmlLibrary().xmlSetStructuredErrorFunc(structuredContext_, structured_);
        XmlLibrary().xmlSetGenericErrorFunc(genericContext_, generic_);
    }
    LibraryErrors(const LibraryErrors&) = delete;
    LibraryErrors& operator=(const LibraryErrors&) = delete;

    const std::string& Last() const { return last_; }
    std::string LastOr(std::string fallback) const { return last_.empty() ? fallback : last_; }

  private:
    static void OnError(void* context, xmlErrorPtr error) {
        if (!error || error->level < XML_ERR_ERROR)
            return;
        static_cast<LibraryErrors*>(context)->last_ = Describe(*error);
    }
    static void Ignore(void*, const char*, ...) {}

    static std::string Describe(const xmlError& error) {
        std::string text = error.message ? error.message : "XML error";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        if (error.domain == XML_FROM_XPATH && error.str1) {
            text += " in \"";
            text += error.str1;
            text += "\"";
        } else if (error.line > 0) {
            text += " (line " + std::to_string(error.line);
            if (error.int2 > 0)
                text += ", column " + std::to_string(error.int2);
            text += ")";
        }
        return text;
    }

    xmlStructuredErrorFunc structured_;
    void* structuredContext_;
    xmlGenericErrorFunc generic_;
    void* genericContext_;
    std::string last_;
};

// While a document is parsed nothing outside it may be fetched, whatever the parser options say.
xmlParserInputPtr RefuseExternalResource(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}
class NoExternalResources {
  public:
    NoExternalResources() : previous_(XmlLibrary().xmlGetExternalEntityLoader()) {
        XmlLibrary().xmlSetExternalEntityLoader(&RefuseExternalResource);
    }
    ~NoExternalResources() { XmlLibrary().xmlSetExternalEntityLoader(previous_); }
    NoExternalResources(const NoExternalResources&) = delete;
    NoExternalResources& operator=(const NoExternalResources&) = delete;

  private:
    xmlExternalEntityLoader previous_;
};

struct DocDeleter {
    void operator()(xmlDocPtr doc) const { XmlLibrary().xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;
struct XPathContextDeleter {
    void operator()(xmlXPathContextPtr context) const { XmlLibrary().xmlXPathFreeContext(context); }
};
struct XPathCompDeleter {
    void operator()(xmlXPathCompExprPtr expression) const {
        XmlLibrary().xmlXPathFreeCompExpr(expression);
    }
};
struct XPathObjectDeleter {
    void operator()(xmlXPathObjectPtr object) const { XmlLibrary().xmlXPathFreeObject(object); }
};
struct SaveBufferDeleter {
    void operator()(xmlBufferPtr buffer) const { XmlLibrary().xmlBufferFree(buffer); }
};

bool IsXmlBlank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    return true;
}

// Drops the whitespace-only text that the parser's own heuristics kept (it keeps, for example,
// the blanks of an element that holds nothing else), except where xml:space="preserve" asks for it.
void RemoveBlankText(xmlNodePtr node) {
    xmlNodePtr child = node->children;
    while (child) {
        xmlNodePtr next = child->next;
        if (child->type == XML_TEXT_NODE && IsXmlBlank(S(child->content)) &&
            XmlLibrary().xmlNodeGetSpacePreserve(node) != 1) {
            XmlLibrary().xmlUnlinkNode(child);
            XmlLibrary().xmlFreeNode(child);
        } else if (child->type == XML_ELEMENT_NODE) {
            RemoveBlankText(child);
        }
        child = next;
    }
}

std::string QualifiedName(const xmlChar* name, xmlNsPtr ns) {
    std::string result;
    if (ns && ns->prefix) {
        result = S(ns->prefix);
        result += ':';
    }
    result += S(name);
    return result;
}

[[noreturn]] void Raise(HRESULT code, std::string description) {
    throw ComError(code, std::move(description));
}

}  // namespace

// ---- Document state -----------------------------------------------------------------------------

struct XmlDocument::State {
    DocPtr doc;
    bool preserveWhiteSpace = true;
    std::vector<std::pair<std::string, std::string>> namespaces;  // prefix, URI
    std::vector<xmlNodePtr> detached;  // created or removed nodes the tree does not own (yet)
    std::string loadError;             // why the last load left no root element

    ~State() { FreeDetached(); }

    // Frees the detached subtrees that are still outside the tree. The roots are collected first:
    // freeing one subtree may free other listed nodes that were appended into it.
    void FreeDetached() {
        std::vector<xmlNodePtr> roots;
        for (xmlNodePtr node : detached)
            if (!node->parent)
                roots.push_back(node);
        detached.clear();
        for (xmlNodePtr node : roots)
            XmlLibrary().xmlFreeNode(node);
    }

    void Replace(xmlDocPtr next) {
        FreeDetached();
        doc.reset(next);
    }
};

HRESULT XmlDocument::Create(std::unique_ptr<XmlDocument>* document) {
    if (!document)
        return E_POINTER;
    document->reset();
    const XmlApi* library = nullptr;
    if (const HRESULT hr = LoadXmlLibrary(&library); FAILED(hr))
        return hr;
    std::unique_ptr<XmlDocument> created(new XmlDocument());
    created->state_->doc.reset(XmlLibrary().xmlNewDoc(BAD_CAST "1.0"));
    if (!created->state_->doc)
        return E_OUTOFMEMORY;
    *document = std::move(created);
    return S_OK;
}

XmlDocument::XmlDocument() : state_(std::make_unique<State>()) {
    AddXmlLibraryUser();
}

XmlDocument::~XmlDocument() {
    // The tree goes back to the library before the library may go.
    state_.reset();
    RemoveXmlLibraryUser();
}

void XmlDocument::SetAsync(bool) {}

void XmlDocument::SetPreserveWhiteSpace(bool preserve) {
    state_->preserveWhiteSpace = preserve;
}

void XmlDocument::SetProperty(std::u16string_view name, std::u16string_view value) {
    if (name == u"SelectionLanguage") {
        if (value != u"XPath")
            Raise(E_INVALIDARG, "Only XPath is supported as selection language");
        return;
    }
    if (name != u"SelectionNamespaces")
        Raise(E_INVALIDARG, "Unknown document property \"" + Utf16ToUtf8(name) + "\"");

    // Declarations as in a start tag: xmlns:prefix='uri' (or "uri"), separated by blanks.
    std::vector<std::pair<std::string, std::string>> namespaces;
    const std::string text = Utf16ToUtf8(value);
    const auto bad = [&text]() {
        Raise(E_INVALIDARG, "Malformed selection namespaces \"" + text + "\"");
    };
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && IsXmlBlank(std::string_view(&text[i], 1)))
            ++i;
        if (i == text.size())
            break;
        const std::size_t equals = text.find('=', i);
        if (equals == std::string::npos || equals + 1 >= text.size())
            bad();
        const std::string declaration = text.substr(i, equals - i);
        const char quote = text[equals + 1];
        if (quote != '\'' && quote != '"')
            bad();
        const std::size_t end = text.find(quote, equals + 2);
        if (end == std::string::npos)
            bad();
        const std::string uri = text.substr(equals + 2, end - equals - 2);
        i = end + 1;
        if (declaration == "xmlns")
            continue;  // XPath 1.0 has no default namespace: no effect
        if (declaration.rfind("xmlns:", 0) != 0)
            bad();
        const std::string prefix = declaration.substr(6);
        if (XmlLibrary().xmlValidateNCName(X(prefix), 0) != 0 || uri.empty())
            bad();
        namespaces.emplace_back(prefix, uri);
    }
    state_->namespaces = std::move(namespaces);
}

namespace {

// Parses `bytes`; null (and the reason in `error`) when they are not a document with a root.
xmlDocPtr Parse(const std::string& bytes, bool forceUtf8, bool preserveWhiteSpace,
                std::string* error) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        *error = "The document is too large";
        return nullptr;
    }
    // Never XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_DTDATTR: entity references stay
    // references and no DTD is read, so the text alone decides what the document holds.
    int options = XML_PARSE_NONET;
    if (!preserveWhiteSpace)
        options |= XML_PARSE_NOBLANKS;
    if (forceUtf8)
        options |= XML_PARSE_IGNORE_ENC;
    LibraryErrors errors;
    NoExternalResources noExternal;
    DocPtr doc(XmlLibrary().xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                          forceUtf8 ? "UTF-8" : nullptr, options));
    if (!doc || !XmlLibrary().xmlDocGetRootElement(doc.get())) {
        *error = errors.LastOr("The document has no root element");
        return nullptr;
    }
    if (!preserveWhiteSpace)
        RemoveBlankText(XmlLibrary().xmlDocGetRootElement(doc.get()));
    return doc.release();
}

}  // namespace

bool XmlDocument::LoadXml(std::u16string_view text) {
    std::string error;
    xmlDocPtr doc = Parse(Utf16ToUtf8(text), true, state_->preserveWhiteSpace, &error);
    return Adopt(doc, std::move(error));
}

bool XmlDocument::Load(const std::string& path) {
    std::string bytes, error;
    xmlDocPtr doc = nullptr;
    if (!ReadWholeFile(path, &bytes, &error)) {
        error = "Unable to read " + path + ": " + error;
    } else {
        doc = Parse(bytes, false, state_->preserveWhiteSpace, &error);
        if (!doc)
            error = path + ": " + error;
    }
    return Adopt(doc, std::move(error));
}

bool XmlDocument::Adopt(void* parsed, std::string error) {
    xmlDocPtr doc = static_cast<xmlDocPtr>(parsed);
    if (!doc) {
        doc = XmlLibrary().xmlNewDoc(BAD_CAST "1.0");
        if (!doc)
            throw ComError(E_OUTOFMEMORY, "Out of memory");
        state_->Replace(doc);
        state_->loadError = std::move(error);
        return false;
    }
    state_->Replace(doc);
    state_->loadError.clear();
    return true;
}

XmlNode XmlDocument::DocumentElement() {
    return XmlNode(this, XmlLibrary().xmlDocGetRootElement(state_->doc.get()));
}

XmlNode XmlDocument::CreateElement(std::u16string_view name) {
    const std::string utf8 = Utf16ToUtf8(name);
    if (XmlLibrary().xmlValidateNCName(X(utf8), 0) != 0)
        Raise(E_INVALIDARG, "\"" + utf8 + "\" is not a valid element name");
    xmlNodePtr node = XmlLibrary().xmlNewDocNode(state_->doc.get(), nullptr, X(utf8), nullptr);
    if (!node)
        Raise(E_OUTOFMEMORY, "Out of memory");
    state_->detached.push_back(node);
    return XmlNode(this, node);
}

namespace {

// The document (or just its content, without the XML declaration) as UTF-8 text, indented where
// an element holds no text of its own.
std::string Serialise(xmlDocPtr doc, bool declaration) {
    std::unique_ptr<xmlBuffer, SaveBufferDeleter> buffer(XmlLibrary().xmlBufferCreate());
    if (!buffer)
        Raise(E_OUTOFMEMORY, "Out of memory");
    LibraryErrors errors;
    int options = XML_SAVE_FORMAT;
    if (!declaration)
        options |= XML_SAVE_NO_DECL;
    xmlSaveCtxtPtr save = XmlLibrary().xmlSaveToBuffer(buffer.get(), "UTF-8", options);
    if (!save)
        Raise(E_FAIL, errors.LastOr("Unable to serialise the document"));
    const long written = XmlLibrary().xmlSaveDoc(save, doc);
    XmlLibrary().xmlSaveClose(save);
    if (written < 0)
        Raise(E_FAIL, errors.LastOr("Unable to serialise the document"));
    return std::string(reinterpret_cast<const char*>(XmlLibrary().xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(XmlLibrary().xmlBufferLength(buffer.get())));
}

}  // namespace

std::u16string XmlDocument::Xml() const {
    xmlDocPtr doc = state_->doc.get();
    if (!XmlLibrary().xmlDocGetRootElement(doc))
        return {};
    // The text is UTF-16 now, so a declaration naming the file's encoding would be wrong.
    std::string text = "<?xml version=\"";
    text += doc->version ? std::string(S(doc->version)) : "1.0";
    text += "\"?>\n";
    text += Serialise(doc, false);
    return Utf8ToUtf16(text);
}

void XmlDocument::Save(const std::string& path) const {
    xmlDocPtr doc = state_->doc.get();
    if (!XmlLibrary().xmlDocGetRootElement(doc))
        Raise(E_FAIL, "The document has no root element");
    std::string error;
    if (!ReplaceFile(path, Serialise(doc, true), &error))
        Raise(E_FAIL, "Unable to save " + path + ": " + error);
}

// ---- Nodes ------------------------------------------------------------------------------------

void* XmlNode::Require() const {
    if (node_)
        return node_;
    std::string description = "The node does not exist";
    if (document_ && !document_->state_->loadError.empty())
        description = document_->state_->loadError;
    throw ComError(E_POINTER, description);
}

bool XmlNode::IsElement() const {
    return node_ && static_cast<xmlNodePtr>(node_)->type == XML_ELEMENT_NODE;
}

XmlNode XmlNode::SelectSingleNode(std::u16string_view xpath) const {
    xmlNodePtr node = static_cast<xmlNodePtr>(Require());
    XmlDocument::State& state = *document_->state_;
    const std::string expression = Utf16ToUtf8(xpath);

    std::unique_ptr<xmlXPathContext, XPathContextDeleter> context(
        XmlLibrary().xmlXPathNewContext(state.doc.get()));
    if (!context)
        Raise(E_OUTOFMEMORY, "Out of memory");
    for (const auto& [prefix, uri] : state.namespaces)
        if (XmlLibrary().xmlXPathRegisterNs(context.get(), X(prefix), X(uri)) != 0)
            Raise(E_FAIL, "Unable to register the namespace prefix " + prefix);
    context->node = node;

    LibraryErrors errors;
    std::unique_ptr<xmlXPathCompExpr, XPathCompDeleter> compiled(
        XmlLibrary().xmlXPathCtxtCompile(context.get(), X(expression)));
    if (!compiled)
        Raise(E_FAIL, errors.LastOr("Invalid XPath expression \"" + expression + "\""));
    std::unique_ptr<xmlXPathObject, XPathObjectDeleter> result(
        XmlLibrary().xmlXPathCompiledEval(compiled.get(), context.get()));
    if (!result)
        Raise(E_FAIL,
              errors.LastOr("Unable to evaluate the XPath expression \"" + expression + "\""));
    if (result->type != XPATH_NODESET)
        Raise(E_FAIL, "The XPath expression \"" + expression + "\" does not select nodes");
    xmlNodeSetPtr nodes = result->nodesetval;
    if (!nodes || nodes->nodeNr == 0)
        return XmlNode();
    XmlLibrary().xmlXPathNodeSetSort(nodes);
    xmlNodePtr first = nodes->nodeTab[0];
    // Namespace nodes are copies that live only as long as the result.
    if (first->type == XML_NAMESPACE_DECL)
        Raise(E_NOTIMPL, "Selecting namespace nodes is not supported");
    return XmlNode(document_, first);
}

std::u16string XmlNode::Text() const {
    xmlNodePtr node = static_cast<xmlNodePtr>(Require());
    LibraryText text(XmlLibrary().xmlNodeGetContent(node));
    return Utf8ToUtf16(S(text.text));
}

void XmlNode::SetText(std::u16string_view text) {
    xmlNodePtr node = static_cast<xmlNodePtr>(Require());
    const std::string value = Utf16ToUtf8(text);
    XmlDocument::State& state = *document_->state_;
    switch (node->type) {
        case XML_ATTRIBUTE_NODE: {
            xmlAttrPtr attribute = reinterpret_cast<xmlAttrPtr>(node);
            // The value is taken literally: '&' and '<' are characters, not markup.
            if (attribute->parent &&
                XmlLibrary().xmlSetNsProp(attribute->parent, attribute->ns, attribute->name,
                                          X(value)) != nullptr)
                return;
            Raise(E_FAIL, "Unable to set the attribute's value");
        }
        case XML_ELEMENT_NODE: {
            xmlNodePtr textNode = XmlLibrary().xmlNewDocTextLen(state.doc.get(), X(value),
                                                                static_cast<int>(value.size()));
            if (!textNode)
                Raise(E_OUTOFMEMORY, "Out of memory");
            // Handles to the old children stay valid: they move to the detached list.
            while (xmlNodePtr child = node->children) {
                XmlLibrary().xmlUnlinkNode(child);
                state.detached.push_back(child);
            }
            XmlLibrary().xmlAddChild(node, textNode);
            return;
        }
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            XmlLibrary().xmlNodeSetContentLen(node, X(value), static_cast<int>(value.size()));
            return;
        default:
            Raise(E_FAIL, "The text of this node cannot be set");
    }
}

std::u16string XmlNode::NodeName() const {
    xmlNodePtr node = static_cast<xmlNodePtr>(Require());
    switch (node->type) {
        case XML_ELEMENT_NODE:
            return Utf8ToUtf16(QualifiedName(node->name, node->ns));
        case XML_ATTRIBUTE_NODE:
            return Utf8ToUtf16(QualifiedName(node->name, reinterpret_cast<xmlAttrPtr>(node)->ns));
        case XML_DOCUMENT_NODE:
            return u"#document";
        case XML_TEXT_NODE:
            return u"#text";
        case XML_CDATA_SECTION_NODE:
            return u"#cdata-section";
        case XML_COMMENT_NODE:
            return u"#comment";
        default:
            return Utf8ToUtf16(S(node->name));
    }
}

XmlNode XmlNode::GetAttribute(std::u16string_view name) const {
    xmlNodePtr node = static_cast<xmlNodePtr>(Require());
    if (node->type != XML_ELEMENT_NODE)
        return XmlNode();
    const std::string wanted = Utf16ToUtf8(name);
    for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next)
        if (QualifiedName(attribute->name, attribute->ns) == wanted)
            return XmlNode(document_, attribute);
    return XmlNode();
}

void XmlNode::SetAttribute(std::u16string_view name, std::u16string_view value) {
    xmlNodePtr node = static_cast<xmlNodePtr>(Require());
    if (node->type != XML_ELEMENT_NODE)
        Raise(E_FAIL, "Only an element has attributes");
    if (XmlNode existing = GetAttribute(name)) {
        existing.SetText(value);
        return;
    }
    const std::string qualified = Utf16ToUtf8(name);
    const std::string text = Utf16ToUtf8(value);
    if (XmlLibrary().xmlValidateQName(X(qualified), 0) != 0 || qualified == "xmlns" ||
        qualified.rfind("xmlns:", 0) == 0)
        Raise(E_INVALIDARG, "\"" + qualified + "\" is not a valid attribute name");
    xmlNsPtr ns = nullptr;
    std::string local = qualified;
    if (const std::size_t colon = qualified.find(':'); colon != std::string::npos) {
        const std::string prefix = qualified.substr(0, colon);
        ns = XmlLibrary().xmlSearchNs(node->doc, node, X(prefix));
        if (!ns)
            Raise(E_INVALIDARG, "The namespace prefix \"" + prefix + "\" is not declared");
        local = qualified.substr(colon + 1);
    }
    // A new attribute goes after the element's existing ones.
    if (!XmlLibrary().xmlNewNsProp(node, ns, X(local), X(text)))
        Raise(E_OUTOFMEMORY, "Out of memory");
}

void XmlNode::AppendChild(XmlNode child) {
    xmlNodePtr parent = static_cast<xmlNodePtr>(Require());
    xmlNodePtr node = static_cast<xmlNodePtr>(child.Require());
    if (child.document_ != document_)
        Raise(E_INVALIDARG, "The node belongs to another document");
    if (parent->type != XML_ELEMENT_NODE && parent->type != XML_DOCUMENT_NODE)
        Raise(E_INVALIDARG, "This node cannot have children");
    if (node->type == XML_ATTRIBUTE_NODE || node->type == XML_DOCUMENT_NODE)
        Raise(E_INVALIDARG, "This node cannot be a child");
    for (xmlNodePtr up = parent; up; up = up->parent)
        if (up == node)
            Raise(E_INVALIDARG, "A node cannot be appended below itself");
    if (parent->type == XML_DOCUMENT_NODE && node->type == XML_ELEMENT_NODE) {
        xmlNodePtr root = XmlLibrary().xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(parent));
        if (root && root != node)
            Raise(E_INVALIDARG, "The document already has a root element");
    }
    XmlLibrary().xmlUnlinkNode(node);
    // Linked by hand: xmlAddChild would merge a text node into a text neighbour and free it,
    // leaving the caller's handle dangling.
    node->parent = parent;
    node->prev = parent->last;
    node->next = nullptr;
    if (parent->last) {
        parent->last->next = node;
    } else {
        parent->children = node;
    }
    parent->last = node;
    if (node->type == XML_ELEMENT_NODE)
        XmlLibrary().xmlReconciliateNs(node->doc, node);
}

void XmlNode::RemoveChild(XmlNode child) {
    xmlNodePtr parent = static_cast<xmlNodePtr>(Require());
    xmlNodePtr node = static_cast<xmlNodePtr>(child.Require());
    if (child.document_ != document_ || node->type == XML_ATTRIBUTE_NODE || node->parent != parent)
        Raise(E_INVALIDARG, "The node is not a child of this node");
    XmlLibrary().xmlUnlinkNode(node);
    document_->state_->detached.push_back(node);
}

}  // namespace kiv
