/*
 * Loads XML through pugixml, keeps it as an editable tree and writes it back, raising ComError for
 * misuse and recording the reason when a load fails. Loads go through Parse, which has pugixml
 * build the tree and then lets State::Check refuse or correct what the parser let through. An
 * XmlNode carries a pointer to a Handle record in State, so it stays usable while its node moves
 * between the main tree and the detached document. Queries have their names rewritten by
 * NameResolver before pugixml compiles them. A new load clears the records, so earlier nodes must
 * not be used afterwards.
 */
#include "config/XmlDocument.h"

#include <algorithm>
#include <deque>
#include <pugixml.hpp>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/ComError.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace kiv {

namespace {

[[noreturn]] void Raise(HRESULT code, std::string description) {
    throw ComError(code, std::move(description));
}

bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsXmlBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return IsXmlBlank(c); });
}

// ---- Names ------------------------------------------------------------------------------------

// The next code point of valid UTF-8 (what Utf16ToUtf8 produces).
char32_t NextCodePoint(std::string_view text, std::size_t* at) {
    const unsigned char lead = static_cast<unsigned char>(text[*at]);
    // The lead byte alone gives the length, which holds only for valid input. For the bytes C3 A9
    // the length is 2, the lead leaves 3, and (3 << 6) | 0x29 gives 0xE9.
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1   ? lead
                 : length == 2 ? lead & 0x1F
                 : length == 3 ? lead & 0x0F
                               : lead & 0x07;
    // The size test keeps a sequence cut off at the end from being read past the text. The
    // position may still end up beyond the size, so callers have to compare it with "less than".
    for (int i = 1; i < length && *at + i < text.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[*at + i]) & 0x3F);
    *at += length;
    return c;
}

// The colon is not in these ranges. A qualified name must therefore be split at its colon before
// its parts are tested, as IsQName does.
bool IsNameStartChar(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}
bool IsNameChar(char32_t c) {
    return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A name without colon, as namespaces in XML define it.
bool IsNCName(std::string_view name) {
    if (name.empty())
        return false;
    // The first character has the narrower rule: digits, '-' and '.' are accepted only from the
    // second character on, so "a1" passes and "1a" does not.
    std::size_t at = 0;
    if (!IsNameStartChar(NextCodePoint(name, &at)))
        return false;
    while (at < name.size())
        if (!IsNameChar(NextCodePoint(name, &at)))
            return false;
    return true;
}
bool IsQName(std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos)
        return IsNCName(name);
    // Only the first colon splits the name. With "a:b:c" the second part is "b:c", which fails
    // because a colon is no name character; ":a" and "a:" fail on their empty part.
    return IsNCName(name.substr(0, colon)) && IsNCName(name.substr(colon + 1));
}

bool IsNamespaceDeclaration(std::string_view name) {
    // The colon belongs to the compared prefix, so a name such as "xmlnsfoo" counts as an ordinary
    // attribute.
    return name == "xmlns" || name.rfind("xmlns:", 0) == 0;
}

// The URI the namespace prefix (empty: the default namespace) is bound to at `element`, or null.
const char* LookUpNamespace(pugi::xml_node element, std::string_view prefix) {
    const std::string declaration = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    // The search starts at the element itself and the nearest declaration wins. For an element
    // that is not in the main tree it ends at the holder, which has no attributes, so declarations
    // of its future parent are not found. The returned pointer refers to the attribute's own value
    // and lasts no longer than that.
    for (pugi::xml_node up = element; up; up = up.parent())
        if (pugi::xml_attribute found = up.attribute(declaration.c_str()))
            return found.value();
    return nullptr;
}

// ---- Walking trees -----------------------------------------------------------------------------

// Calls `visit(node, depth)` for every node below `top` in document order (children at depth 1).
// Iterative, so that a deep tree costs no stack.
template <class Visit>
void ForEachBelow(pugi::xml_node top, Visit visit) {
    pugi::xml_node node = top.first_child();
    int depth = 1;
    while (node) {
        // The next step is read from this node after the call, so the visitor may change the
        // node's value but must not remove the node. Removals have to wait until the walk is over.
        visit(node, depth);
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        // Climbs until some ancestor has a following sibling. Stopping at the top matters: without
        // that test the walk would go on to the siblings of the top node, which lie outside the
        // subtree.
        while (node != top && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        if (node == top)
            break;
        node = node.next_sibling();
    }
}

// Zero-based position among the siblings, counting nodes of every type. ChildAt is the inverse,
// and MoveAcross uses the pair to find the same place in a copied subtree. The cost grows with the
// number of preceding siblings.
std::size_t IndexOf(pugi::xml_node node) {
    std::size_t index = 0;
    for (pugi::xml_node before = node.previous_sibling(); before;
         before = before.previous_sibling())
        ++index;
    return index;
}

// The index must come from IndexOf on a subtree of the same shape. An index past the last child
// ends in an empty node.
pugi::xml_node ChildAt(pugi::xml_node parent, std::size_t index) {
    pugi::xml_node child = parent.first_child();
    while (index-- > 0)
        child = child.next_sibling();
    return child;
}

// ---- References ------------------------------------------------------------------------------

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits. For 0x20AC they are 0xE0 | 2, 0x80 | 2 and 0x80 |
        // 0x2C, that is E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Zero, most control characters and the surrogates D800 to DFFF are excluded. A reference such as
// &#0; is refused for this reason; it would otherwise put a terminator into a value that is stored
// as a C string.
bool IsXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Replaces the references in `raw` by what they stand for. The parser is told to leave them alone
// so that this is the only place that decides: the five predefined entities and character
// references are replaced; any other reference (an entity a DTD would have to declare) is an
// error, and so the document is refused rather than its entity expanded or taken as plain text.
bool ResolveReferences(std::string_view raw, std::string* out, std::string* error) {
    // The output is emptied before the input is read, so the input must not be a view into the
    // output string.
    out->clear();
    out->reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out->append(raw.substr(i));
            break;
        }
        out->append(raw.substr(i, amp - i));
        const std::size_t semicolon = raw.find(';', amp);
        // A missing semicolon gives an empty name, just as "&;" does, and both end in the error
        // below. The semicolon is searched through the rest of the text, so "a & b;" yields the
        // name " b" and is reported as an entity that is not defined.
        const std::string_view name = semicolon == std::string_view::npos
                                          ? std::string_view()
                                          : raw.substr(amp + 1, semicolon - amp - 1);
        if (name.empty()) {
            *error = "A '&' that starts no reference";
            return false;
        }
        if (name[0] == '#') {
            // Only a small 'x' introduces hexadecimal digits. With a capital 'X' the letter is
            // taken as a decimal digit and the reference is refused.
            const bool hex = name.size() > 1 && name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            char32_t c = 0;
            // Eight digits are the limit that keeps the sum below within 32 bits: the largest
            // values are FFFFFFFF and 99999999. Without it a long number could wrap round to a
            // valid character. For "#x41" the digits "41" give 4 * 16 + 1 = 65, the letter A.
            bool valid = !digits.empty() && digits.size() <= 8;
            for (char d : digits) {
                int value = d >= '0' && d <= '9'          ? d - '0'
                            : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                            : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                          : -1;
                if (value < 0) {
                    valid = false;
                    break;
                }
                c = c * (hex ? 16 : 10) + static_cast<char32_t>(value);
            }
            if (!valid || !IsXmlChar(c)) {
                *error = "Invalid character reference &" + std::string(name) + ";";
                return false;
            }
            AppendUtf8(*out, c);
        } else if (name == "lt") {
            *out += '<';
        } else if (name == "gt") {
            *out += '>';
        } else if (name == "amp") {
            *out += '&';
        } else if (name == "quot") {
            *out += '"';
        } else if (name == "apos") {
            *out += '\'';
        } else {
            *error = "Entity '" + std::string(name) + "' not defined";
            return false;
        }
        // Scanning goes on behind the semicolon and never returns to what was written, so each
        // reference is replaced once: "&amp;lt;" becomes the text "&lt;" and not a '<'.
        i = semicolon + 1;
    }
    return true;
}

// ---- Serialising -----------------------------------------------------------------------------

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            // Escaping '>' as well means that "]]>" can never appear in written text, where
            // CheckText would refuse it on the next load.
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            // A literal carriage return would be turned into a line feed by line end normalisation
            // when the text is parsed again. As a character reference it comes back unchanged.
            case '\r':
                out += "&#13;";
                break;
            case '"':
                out += attribute ? "&quot;" : "\"";
                break;
            // Parsing turns literal line feeds and tabs in an attribute value into blanks, so
            // there they are written as references. In element text they survive as they are.
            case '\n':
                out += attribute ? "&#10;" : "\n";
                break;
            case '\t':
                out += attribute ? "&#9;" : "\t";
                break;
            default:
                out += c;
        }
    }
}

void AppendIndent(std::string& out, int level) {
    // Indentation stops growing at level 30, or 60 blanks, so deeply nested elements do not fill
    // the output with blanks.
    out.append(static_cast<std::size_t>(std::min(level, 30)) * 2, ' ');
}

// Declared ahead because AppendElement and AppendNode call each other, one level of recursion for
// each level of the tree.
void AppendNode(std::string& out, pugi::xml_node node, int level, bool indent);

// The layout is the one the files written so far have: where an element holds no text (or CDATA)
// of its own, each child goes on its own line, two spaces further in; below an element that does
// hold text nothing is added, since any added blank would become part of that text.
void AppendElement(std::string& out, pugi::xml_node node, int level, bool indent) {
    if (indent)
        AppendIndent(out, level);
    out += '<';
    out += node.name();
    for (pugi::xml_attribute attribute : node.attributes()) {
        out += ' ';
        out += attribute.name();
        out += "=\"";
        AppendEscaped(out, attribute.value(), true);
        out += '"';
    }
    // An element without children takes the short form. One that holds an empty text node has a
    // child and gets separate start and end tags.
    if (!node.first_child()) {
        out += "/>";
        return;
    }
    out += '>';
    // A false value is handed down, so one text child switches off the layout for the whole
    // subtree and not only for the direct children. Starting from the parent's value is what keeps
    // it off further down.
    bool indentChildren = indent;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            indentChildren = false;
    if (indentChildren)
        out += '\n';
    for (pugi::xml_node child : node.children()) {
        AppendNode(out, child, level + 1, indentChildren);
        if (indentChildren)
            out += '\n';
    }
    if (indentChildren)
        AppendIndent(out, level);
    out += "</";
    out += node.name();
    out += '>';
}

void AppendCdata(std::string& out, std::string_view text) {
    // "]]>" cannot stand inside one section: it is split over two.
    out += "<![CDATA[";
    // The cut falls between "]]" and ">". For "a]]>b" the marker is found at 1, so "a]]" goes into
    // the first section and ">b" starts the second; the two read together give the original text.
    for (std::size_t end; (end = text.find("]]>")) != std::string_view::npos;) {
        out.append(text.substr(0, end + 2));
        out += "]]><![CDATA[";
        text.remove_prefix(end + 2);
    }
    out.append(text);
    out += "]]>";
}

void AppendNode(std::string& out, pugi::xml_node node, int level, bool indent) {
    switch (node.type()) {
        case pugi::node_element:
            AppendElement(out, node, level, indent);
            return;
        // Text and CDATA ignore the indent flag. AppendElement has already turned it off for a
        // parent that holds either of them.
        case pugi::node_pcdata:
            AppendEscaped(out, node.value(), false);
            return;
        case pugi::node_cdata:
            AppendCdata(out, node.value());
            return;
        case pugi::node_comment:
            if (indent)
                AppendIndent(out, level);
            out += "<!--";
            out += node.value();
            out += "-->";
            return;
        case pugi::node_pi:
            if (indent)
                AppendIndent(out, level);
            out += "<?";
            out += node.name();
            // The separating blank is written only when the instruction has content, so one that
            // consists of a target alone gets none.
            if (*node.value()) {
                out += ' ';
                out += node.value();
            }
            out += "?>";
            return;
        case pugi::node_doctype:
            out += "<!DOCTYPE ";
            out += node.value();
            out += '>';
            return;
        // Writes nothing for the remaining node types. An XML declaration is among them; Serialise
        // is given its own declaration text instead.
        default:
            return;
    }
}

// ---- Parsing -----------------------------------------------------------------------------------

// Entity references are resolved afterwards (ResolveReferences), never by the parser. The DOCTYPE
// is kept as text only. As a fragment, so that text outside the root element shows (and is
// refused) instead of being dropped silently.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_declaration | pugi::parse_doctype |
                                   pugi::parse_ws_pcdata | pugi::parse_eol |
                                   pugi::parse_wconv_attribute | pugi::parse_fragment;

// As deep as the previous parser allowed without being asked for more; the tree functions below
// may then recurse.
constexpr int kMaxDepth = 256;

std::string Where(const std::string& bytes, std::ptrdiff_t offset) {
    if (offset < 0 || static_cast<std::size_t>(offset) > bytes.size())
        return {};
    const std::size_t end = static_cast<std::size_t>(offset);
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + end, '\n'));
    // The search begins one byte before the offset, so an offset that points at a line feed is
    // still counted as part of the line which that line feed ends.
    const std::size_t lineStart = bytes.rfind('\n', end == 0 ? 0 : end - 1);
    const std::size_t column =
        end - (lineStart == std::string::npos || end == 0 ? 0 : lineStart + 1) + 1;
    return " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

bool SpacePreserved(pugi::xml_node node) {
    for (pugi::xml_node up = node; up; up = up.parent())
        if (pugi::xml_attribute space = up.attribute("xml:space"))
            return std::string_view(space.value()) == "preserve";
    return false;
}

// Elements nearly always have a few attributes: those are compared pairwise, which needs no
// memory; only a long list goes through a set.
constexpr std::size_t kPairwiseAttributeLimit = 16;

bool HasDuplicateAttribute(pugi::xml_node element) {
    std::size_t count = 0;
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
        // Leaving the loop here, with a count of 17, only says that the list is long. The answer
        // then comes from the set below, which looks at all attributes from the beginning.
        if (++count > kPairwiseAttributeLimit)
            break;
        const std::string_view name = attribute.name();
        for (pugi::xml_attribute before = element.first_attribute(); before != attribute;
             before = before.next_attribute())
            if (name == before.name())
                return true;
    }
    if (count <= kPairwiseAttributeLimit)
        return false;
    // The views point at names owned by the tree, which does not change while the set exists.
    std::unordered_set<std::string_view> seen;
    for (pugi::xml_attribute attribute : element.attributes())
        if (!seen.insert(attribute.name()).second)
            return true;
    return false;
}

// XPath 1.0 literals have no escape character, so a text can be quoted only with the kind of quote
// it does not contain. A text with both kinds cannot be expressed and raises an error.
std::string Quoted(const std::string& text) {
    if (text.find('\'') == std::string::npos)
        return "'" + text + "'";
    if (text.find('"') == std::string::npos)
        return "\"" + text + "\"";
    Raise(E_FAIL, "The namespace URI " + text + " cannot be written as an XPath literal");
}

}  // namespace

// Escapes a value for use between double quotes; the quotes themselves are left to the caller. A
// single quote is not escaped, so the result does not fit an attribute written with single quotes.
std::string XmlAttributeText(std::string_view text) {
    std::string escaped;
    AppendEscaped(escaped, text, true);
    return escaped;
}

// ---- Document state -----------------------------------------------------------------------------

// Node handles: pugixml cannot unlink a node without freeing it, nor move one between documents,
// while handles given out must survive removal and re-insertion. So a handle is a record the
// document owns, and a subtree taken out of the tree is copied below `holder` in a second document
// (and back when appended again), with every handle into it pointed at the copy.
struct XmlDocument::State {
    struct Handle {
        pugi::xml_node_struct* node;            // for an attribute, its element
        pugi::xml_attribute_struct* attribute;  // null for other nodes
    };

    pugi::xml_document tree;
    pugi::xml_document detached;
    pugi::xml_node holder;  // in `detached`: created or removed nodes the tree does not hold
    // A deque, because adding at its end leaves the existing records where they are. Both the
    // index and the XmlNode objects hold plain pointers to them, which a growing vector would
    // invalidate. Records are dropped only by Clear.
    std::deque<Handle> handles;
    // Each key is the address held in its record, so the two must change together. MoveAcross is
    // where addresses change.
    std::unordered_map<const void*, Handle*> index;  // by attribute, else by node
    std::string version = "1.0";
    bool preserveWhiteSpace = true;
    bool declaresNamespaces = false;        // the loaded text has an xmlns attribute
    bool declaresDefaultNamespace = false;  // ... one that puts unprefixed names in a namespace
    std::vector<std::pair<std::string, std::string>> namespaces;  // prefix, URI
    std::string loadError;  // why the last load left no root element

    State() { Clear(); }

    // Returns to an empty document. The whitespace setting, the selection namespaces and the load
    // error are left alone: the first two are settings that outlast a load, and the error is
    // managed by Parse and Fail.
    void Clear() {
        index.clear();
        handles.clear();
        tree.reset();
        detached.reset();
        // The holder belongs to the document just reset, so it has to be created anew each time
        // before a node can be created or removed.
        holder = detached.append_child("holder");
        version = "1.0";
        declaresNamespaces = declaresDefaultNamespace = false;
    }

    Handle* HandleOf(pugi::xml_node node, pugi::xml_attribute attribute = {}) {
        const void* key = attribute ? static_cast<const void*>(attribute.internal_object())
                                    : static_cast<const void*>(node.internal_object());
        // One lookup serves both cases. A node that was handed out before gets its existing record
        // back, so all XmlNode objects for it share one record and follow it together when it
        // moves.
        auto [at, inserted] = index.try_emplace(key, nullptr);
        if (inserted) {
            handles.push_back({node.internal_object(), attribute.internal_object()});
            at->second = &handles.back();
        }
        return at->second;
    }

    bool InTree(pugi::xml_node node) const { return node.root() == tree; }

    // Moves `node` with its subtree to the end of `parent`'s children in the other document.
    void MoveAcross(pugi::xml_node node, pugi::xml_node parent) {
        // Only the copy is made at this point. The original subtree must stay intact until the
        // end, since the paths of the handles are read from it.
        pugi::xml_node copy = parent.append_copy(node);
        if (!copy)
            Raise(E_OUTOFMEMORY, "Out of memory");
        std::vector<Handle*> moved;
        // Goes through all records of the document, not only those in the subtree, so the cost of
        // a move grows with the number of handles given out so far.
        for (auto& [key, handle] : index) {
            std::vector<std::size_t> path;
            pugi::xml_node up(handle->node);
            // Climbs from the handle's node to the moved node, noting positions from the inside
            // out. Reaching the top without meeting the moved node means that the handle lies
            // elsewhere and stays as it is.
            while (up && up != node) {
                path.push_back(IndexOf(up));
                up = up.parent();
            }
            if (!up)
                continue;
            pugi::xml_node target = copy;
            // The path is followed backwards, from the outside in. For the second child of the
            // first child the recorded path is 1, 0, and the steps taken are child 0, then child
            // 1. For the moved node itself the path is empty and the target is the copy.
            for (auto step = path.rbegin(); step != path.rend(); ++step)
                target = ChildAt(target, *step);
            if (handle->attribute) {
                // An attribute is found again by its position, since the copy keeps the order of
                // the attributes.
                std::size_t position = 0;
                for (pugi::xml_attribute a = pugi::xml_node(handle->node).first_attribute();
                     a.internal_object() != handle->attribute; a = a.next_attribute())
                    ++position;
                pugi::xml_attribute same = target.first_attribute();
                while (position-- > 0)
                    same = same.next_attribute();
                handle->attribute = same.internal_object();
            }
            handle->node = target.internal_object();
            moved.push_back(handle);
        }
        // Old keys go first and new ones are added afterwards; neither could be done in the loop
        // above without disturbing its iteration. The old addresses must not stay in the index,
        // because pugixml may reuse them for new nodes and HandleOf would then return a record
        // that belongs to another node.
        for (auto at = index.begin(); at != index.end();)
            at = std::find(moved.begin(), moved.end(), at->second) != moved.end() ? index.erase(at)
                                                                                  : std::next(at);
        for (Handle* handle : moved)
            index[handle->attribute ? static_cast<const void*>(handle->attribute)
                                    : static_cast<const void*>(handle->node)] = handle;
        // Comes last: this frees the original subtree, to which no record points any more.
        node.parent().remove_child(node);
    }

    // Moves `node` to the end of `parent`'s children, in whichever document each is.
    void Move(pugi::xml_node node, pugi::xml_node parent) {
        // Within one document pugixml relinks the same node, so its address and all handles into
        // it stay valid. Across documents it refuses to move, and the subtree has to be copied.
        if (InTree(node) == InTree(parent)) {
            if (!parent.append_move(node))
                Raise(E_INVALIDARG, "The node cannot be a child of this node");
        } else {
            MoveAcross(node, parent);
        }
    }

    // Fills in the references, checks what the parser does not, and drops whitespace-only text
    // when it is not to be kept. Empty when the document is fine, else why it is not.
    // Checks the parsed tree as the system's parser would have checked the text, resolves the
    // references pugixml leaves, and drops the blank text that is not kept: the reason the load
    // fails, or empty.
    std::string Check(const std::string& bytes) {
        std::vector<pugi::xml_node> blank;
        if (std::string error = CheckTopLevel(bytes, blank); !error.empty())
            return error;
        // Until an element with xml:space comes up, no text node has one above it.
        bool spaceAttributeSeen = false;
        // A single buffer serves all values, so its memory is reused from node to node.
        // ResolveReferences empties it on each call.
        std::string error, resolved;
        ForEachBelow(tree, [&](pugi::xml_node node, int depth) {
            // The walk cannot be stopped from here. After the first error the remaining nodes are
            // passed over, and that first error is the one reported.
            if (!error.empty())
                return;
            if (node.type() == pugi::node_element) {
                error = CheckElement(node, depth, &spaceAttributeSeen, &resolved);
            } else if (node.type() == pugi::node_pcdata) {
                // Blank as written: a reference is no blank, whatever it stands for.
                const bool blankText = IsXmlBlank(node.value());
                error = CheckText(node, &resolved);
                if (error.empty() && !preserveWhiteSpace && blankText &&
                    !(spaceAttributeSeen && SpacePreserved(node.parent())))
                    blank.push_back(node);
            }
            if (!error.empty())
                error += Where(bytes, node.offset_debug());
        });
        if (!error.empty())
            return error;
        for (pugi::xml_node node : blank)
            node.parent().remove_child(node);
        return {};
    }

    // What stands beside the root element: one root, a declaration only at the start, no text.
    // Blank text there, and the declaration (whose version it keeps), go into `blank`.
    std::string CheckTopLevel(const std::string& bytes, std::vector<pugi::xml_node>& blank) {
        int elements = 0;
        for (pugi::xml_node node = tree.first_child(); node; node = node.next_sibling()) {
            switch (node.type()) {
                case pugi::node_declaration:
                    if (node != tree.first_child())
                        return "XML declaration allowed only at the start of the document" +
                               Where(bytes, node.offset_debug());
                    break;
                case pugi::node_element:
                    ++elements;
                    if (elements > 1)
                        return "Extra content at the end of the document" +
                               Where(bytes, node.offset_debug());
                    break;
                case pugi::node_doctype:
                    if (elements > 0)
                        return "Extra content at the end of the document" +
                               Where(bytes, node.offset_debug());
                    break;
                case pugi::node_pcdata:
                    if (IsXmlBlank(node.value())) {
                        blank.push_back(node);
                        break;
                    }
                    // Text that is not blank is refused in the same way as CDATA, which may not
                    // stand here even when it is blank. The count of elements tells whether it
                    // came before or after the root element.
                    [[fallthrough]];
                case pugi::node_cdata:
                    return std::string(elements == 0 ? "Start tag expected, '<' not found"
                                                     : "Extra content at the end of the document") +
                           Where(bytes, node.offset_debug());
                default:
                    break;
            }
        }
        if (elements == 0)
            return "The document has no root element";
        // The name alone is not enough, since the root element may itself be called "xml". The
        // type test keeps such an element from being taken for the declaration and removed.
        if (pugi::xml_node declaration = tree.child("xml");
            declaration && declaration.type() == pugi::node_declaration) {
            // Without a version attribute the "1.0" set by Clear remains. Xml and Save write this
            // version into the declaration they produce.
            if (pugi::xml_attribute v = declaration.attribute("version"))
                version = v.value();
            blank.push_back(declaration);
        }
        return {};
    }

    // An element `depth` deep: not too deep, no attribute twice, no '<' in a value, references
    // resolved; notes namespace declarations and whether xml:space was seen.
    std::string CheckElement(pugi::xml_node node, int depth, bool* spaceAttributeSeen,
                             std::string* resolved) {
        // The root element has depth 1, so 256 nested elements are accepted and the next one
        // inside them is refused.
        if (depth > kMaxDepth)
            return "Excessive depth in document: " + std::to_string(kMaxDepth);
        if (HasDuplicateAttribute(node))
            return "Attribute redefined";
        std::string error;
        for (pugi::xml_attribute attribute : node.attributes()) {
            const std::string_view value = attribute.value();
            if (!*spaceAttributeSeen && std::string_view(attribute.name()) == "xml:space")
                *spaceAttributeSeen = true;
            if (IsNamespaceDeclaration(attribute.name())) {
                declaresNamespaces = true;
                // An empty xmlns value puts unprefixed names in no namespace, so it does not call
                // for the extra test that NameResolver adds for this flag.
                if (!value.empty() && std::string_view(attribute.name()) == "xmlns")
                    declaresDefaultNamespace = true;
            }
            // Must come before the references are resolved: "&lt;" is allowed in a value and
            // becomes a '<' that would be refused here.
            if (value.find('<') != std::string_view::npos)
                return "Unescaped '<' not allowed in attributes values";
            if (value.find('&') != std::string_view::npos &&
                ResolveReferences(value, resolved, &error) &&
                !attribute.set_value(resolved->c_str()))
                return "Out of memory";
            if (!error.empty())
                return error;
        }
        return {};
    }

    // Text: no "]]>", references resolved.
    std::string CheckText(pugi::xml_node node, std::string* resolved) {
        const std::string_view value = node.value();
        // Tested on the text as written, so that "]]&gt;" is accepted even though it stands for
        // the same characters.
        if (value.find("]]>") != std::string_view::npos)
            return "Sequence ']]>' not allowed in content";
        std::string error;
        if (value.find('&') != std::string_view::npos &&
            ResolveReferences(value, resolved, &error) && !node.set_value(resolved->c_str()))
            return "Out of memory";
        return error;
    }
};

// Any document the pointer held before is destroyed. Only a null pointer is reported through the
// result code.
HRESULT XmlDocument::Create(std::unique_ptr<XmlDocument>* document) {
    if (!document)
        return E_POINTER;
    document->reset(new XmlDocument());
    return S_OK;
}

XmlDocument::XmlDocument() : m_state(std::make_unique<State>()) {}

XmlDocument::~XmlDocument() = default;

// Accepted without effect, since a load has finished by the time its function returns.
void XmlDocument::SetAsync(bool) {}

// Takes effect at the next load. Blank text that was dropped from the present tree does not come
// back.
void XmlDocument::SetPreserveWhiteSpace(bool preserve) {
    m_state->preserveWhiteSpace = preserve;
}

void XmlDocument::SetProperty(std::u16string_view name, std::u16string_view value) {
    // The language is only checked and not stored, because queries are XPath in any case.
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
    // With xmlns:a='urn:x' the '=' is at 7, the quotes are at 8 and 14, and the URI is the 14 - 7
    // - 2 = 5 characters from position 9. The scan then continues at 15.
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && IsXmlBlank(text[i]))
            ++i;
        if (i == text.size())
            break;
        // Whatever stands before the '=' is taken as the name, blanks included. A blank in front
        // of the '=' therefore makes the prefix invalid, and the whole text is refused.
        const std::size_t equals = text.find('=', i);
        if (equals == std::string::npos || equals + 1 >= text.size())
            bad();
        const std::string declaration = text.substr(i, equals - i);
        const char quote = text[equals + 1];
        if (quote != '\'' && quote != '"')
            bad();
        // Looks for the same quote that opened the value, so the other kind may occur inside the
        // URI.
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
        if (!IsNCName(prefix) || uri.empty())
            bad();
        namespaces.emplace_back(prefix, uri);
    }
    // The new list replaces the old one only after the whole text has been read, so malformed
    // input leaves the earlier namespaces in force. A blank text removes them all. When a prefix
    // occurs twice, the first declaration is the one found by NameTest.
    m_state->namespaces = std::move(namespaces);
}

const std::string& XmlDocument::LoadError() const {
    return m_state->loadError;
}

// Empties the document and keeps the reason, which XmlNode::Require reports when the missing root
// element is used. The result is always false, so a caller can return it directly.
bool XmlDocument::Fail(std::string error) {
    m_state->Clear();
    m_state->loadError = std::move(error);
    return false;
}

bool XmlDocument::Parse(const std::string& bytes, bool forceUtf8) {
    State& state = *m_state;
    // Has to precede the load, because the handles point into the tree that pugixml is about to
    // free.
    state.Clear();
    const pugi::xml_parse_result parsed =
        state.tree.load_buffer(bytes.data(), bytes.size(), kParseOptions,
                               forceUtf8 ? pugi::encoding_utf8 : pugi::encoding_auto);
    std::string error;
    if (!parsed) {
        error = parsed.status == pugi::status_out_of_memory
                    ? std::string("Out of memory")
                    : parsed.description() + Where(bytes, parsed.offset);
    } else {
        error = state.Check(bytes);
    }
    if (!error.empty())
        return Fail(error);
    state.loadError.clear();
    return true;
}

bool XmlDocument::LoadXml(std::u16string_view text) {
    // The text has been converted to UTF-8 whatever its declaration says, so the encoding is fixed
    // here. The other loads leave it to pugixml to detect it from the bytes.
    return Parse(Utf16ToUtf8(text), true);
}

bool XmlDocument::Load(const std::string& path, std::uint64_t limit) {
    std::string bytes, error;
    // A file that cannot be read also empties the document; the previous content does not survive
    // a failed load.
    if (ReadRegularFile(path, limit, &bytes, &error) != ReadResult::Read)
        return Fail("Unable to read the file: " + error);
    return Parse(bytes, false);
}

bool XmlDocument::LoadBytes(const std::string& bytes) {
    return Parse(bytes, false);
}

XmlNode XmlDocument::DocumentElement() {
    pugi::xml_node root = m_state->tree.document_element();
    // Also when absent: its use then says why the load failed.
    return XmlNode(this, root ? m_state->HandleOf(root) : nullptr);
}

XmlNode XmlDocument::CreateElement(std::u16string_view name) {
    const std::string utf8 = Utf16ToUtf8(name);
    // A colon is refused too, so elements made here have no prefix.
    if (!IsNCName(utf8))
        Raise(E_INVALIDARG, "\"" + utf8 + "\" is not a valid element name");
    // The new element starts below the holder and is not part of the output until AppendChild
    // moves it into the tree. Until then the document owns it, even if no XmlNode refers to it.
    pugi::xml_node node = m_state->holder.append_child(utf8.c_str());
    if (!node)
        Raise(E_OUTOFMEMORY, "Out of memory");
    return XmlNode(this, m_state->HandleOf(node));
}

namespace {

// Each node at the top level gets a line of its own, and the text ends with a line feed. The
// declaration passed in must bring its own line end.
std::string Serialise(const pugi::xml_document& tree, const std::string& declaration) {
    std::string text = declaration;
    for (pugi::xml_node node : tree.children()) {
        AppendNode(text, node, 0, true);
        text += '\n';
    }
    return text;
}

}  // namespace

std::u16string XmlDocument::Xml() const {
    // An empty document gives an empty text here, whereas Save raises an error and does not touch
    // the file.
    if (!m_state->tree.document_element())
        return {};
    // The text is UTF-16 now, so a declaration naming the file's encoding would be wrong.
    return Utf8ToUtf16(Serialise(m_state->tree, "<?xml version=\"" + m_state->version + "\"?>\n"));
}

void XmlDocument::Save(const std::string& path) const {
    if (!m_state->tree.document_element())
        Raise(E_FAIL, "The document has no root element");
    const std::string text = Serialise(
        m_state->tree, "<?xml version=\"" + m_state->version + "\" encoding=\"UTF-8\"?>\n");
    // The complete text exists before the file is replaced, so an error while serialising leaves
    // the file as it was.
    std::string error;
    if (!ReplaceFile(path, text, &error))
        Raise(E_FAIL, "Unable to save " + path + ": " + error);
}

// ---- Nodes ------------------------------------------------------------------------------------

namespace {

using Handle = XmlDocument::State::Handle;

// For an attribute handle this is the element that carries it. Callers have to ask AttributeOf
// first if the difference matters.
pugi::xml_node NodeOf(const void* handle) {
    return pugi::xml_node(static_cast<const Handle*>(handle)->node);
}
pugi::xml_attribute AttributeOf(const void* handle) {
    return pugi::xml_attribute(static_cast<const Handle*>(handle)->attribute);
}

}  // namespace

// Every access to a node's content passes through here, so a chain of calls on a missing node ends
// in a ComError. When the last load failed, its reason replaces the general text, which is how a
// parse error reaches code that ignored the result of the load.
void* XmlNode::Require() const {
    if (m_node)
        return m_node;
    std::string description = "The node does not exist";
    if (m_document && !m_document->m_state->loadError.empty())
        description = m_document->m_state->loadError;
    throw ComError(E_POINTER, description);
}

bool XmlNode::IsElement() const {
    // The attribute test is needed because an attribute's handle also holds its element, whose
    // type would otherwise make the attribute look like an element.
    return m_node && !AttributeOf(m_node) && NodeOf(m_node).type() == pugi::node_element;
}

namespace {

bool IsXPathNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool IsXPathNameChar(char c) {
    return IsXPathNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool IsXPathBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// pugixml compares names as written, prefix included, and takes xmlns attributes for ordinary
// ones. So the expression is rewritten before it is compiled: a prefixed name test becomes a test
// of local name and namespace URI, an unprefixed element name test is limited to no namespace
// (only needed when some element has a default namespace), and attribute tests skip namespace
// declarations (only needed when there are any). Tokens are told apart by the lexical rules of
// XPath 1.0 (section 3.7).
class NameResolver {
  public:
    // Both references are kept, not copied, so the expression and the state must outlive the
    // resolver.
    NameResolver(const std::string& expression, const XmlDocument::State& state)
        : m_expression(expression), m_state(state), m_n(expression.size()) {
        m_out.reserve(m_n + 32);
    }

    // Reads the expression once from left to right and copies it, adding predicates where a name
    // needs them. With the prefix a bound to urn:x, "a:item/@id" becomes "*[local-name()='item'
    // and namespace-uri()='urn:x']/@id". Two values carry the context from token to token: the
    // axis of the coming name test, and whether a name test or an operator is due.
    std::string Run() {
        while (m_i < m_n) {
            const char c = m_expression[m_i];
            if (IsXPathBlank(c)) {
                Copy(1);
            } else if (c == '\'' || c == '"') {
                Literal(c);
            } else if ((c >= '0' && c <= '9') ||
                       (c == '.' && m_i + 1 < m_n && m_expression[m_i + 1] >= '0' &&
                        m_expression[m_i + 1] <= '9')) {
                Number();
            } else if (c == '.') {
                // Either form is a complete step, so an operator is due next: in ". * 2" the star
                // is a multiplication.
                Copy(m_i + 1 < m_n && m_expression[m_i + 1] == '.' ? 2 : 1);
                m_axis = Axis::Element;
                m_nameTestHere = false;
            } else if (c == '$') {
                Variable();
            } else if (c == '@') {
                Copy(1);
                m_axis = Axis::Attribute;
                m_nameTestHere = true;
            } else if (c == '(' || c == '[' || c == ',') {
                Copy(1);
                m_nameTestHere = true;
            } else if (c == ')' || c == ']') {
                Close(c);
            } else if (c == ':' && m_i + 1 < m_n && m_expression[m_i + 1] == ':') {
                Copy(2);
                m_nameTestHere = true;
            } else if (c == '*') {
                Star();
            } else if (IsXPathNameStart(c)) {
                Name();
            } else {
                Operator(c);
            }
        }
        return m_out;
    }

  private:
    enum class Axis { Element, Attribute, Namespace };
    // Added directly behind the name test, ahead of any predicate in the expression. In "@*[1]"
    // the position is therefore counted among the attributes left after the declarations are taken
    // out.
    static constexpr const char* kNoDeclaration =
        "[name()!='xmlns' and not(starts-with(name(),'xmlns:'))]";

    void Copy(std::size_t count) {
        m_out.append(m_expression, m_i, count);
        m_i += count;
    }

    void Literal(char quote) {
        std::size_t end = m_expression.find(quote, m_i + 1);
        // A literal without its closing quote is copied to the end, and the compiler reports it.
        // Names inside quotes are never rewritten.
        end = end == std::string::npos ? m_n : end + 1;
        Copy(end - m_i);
        m_nameTestHere = false;
    }

    void Number() {
        while (m_i < m_n &&
               ((m_expression[m_i] >= '0' && m_expression[m_i] <= '9') || m_expression[m_i] == '.'))
            m_out += m_expression[m_i++];
        m_nameTestHere = false;
    }

    void Variable() {
        Copy(1);
        while (m_i < m_n && (IsXPathNameChar(m_expression[m_i]) || m_expression[m_i] == ':'))
            m_out += m_expression[m_i++];
        m_nameTestHere = false;
    }

    void Close(char c) {
        Copy(1);
        // attribute::node() leaves out the declarations once its ')' is written.
        if (c == ')' && m_declarationsAfterParen > 0) {
            --m_declarationsAfterParen;
            m_out += kNoDeclaration;
        }
        m_nameTestHere = false;
    }

    void Star() {
        Copy(1);
        // A star is a multiplication when an operand has just ended, and a name test otherwise. In
        // "2 * *" the number ends an operand, so the first star multiplies and the second is a
        // test.
        if (!m_nameTestHere) {
            m_nameTestHere = true;  // multiplication
            return;
        }
        if (m_axis == Axis::Attribute && m_state.declaresNamespaces)
            m_out += kNoDeclaration;
        m_axis = Axis::Element;
        m_nameTestHere = false;
    }

    // A name: an operator name, a function or node type test, an axis, or a name test.
    void Name() {
        const std::size_t start = m_i;
        // A hyphen is a name character, so "a-b" is one name, while "a - b" has two names and a
        // minus.
        while (m_i < m_n && IsXPathNameChar(m_expression[m_i]))
            ++m_i;
        const std::string first = m_expression.substr(start, m_i - start);
        // In "div div div" the first word is a name test, which makes an operator due; the second
        // is that operator, and the third is a name test again.
        if (!m_nameTestHere) {  // and, or, div, mod
            m_out += first;
            m_nameTestHere = true;
            return;
        }
        std::string prefix, local = first;
        bool anyLocal = false;
        if (m_i + 1 < m_n && m_expression[m_i] == ':' && m_expression[m_i + 1] == '*') {
            prefix = first;
            anyLocal = true;
            m_i += 2;
        } else if (m_i + 1 < m_n && m_expression[m_i] == ':' &&
                   IsXPathNameStart(m_expression[m_i + 1])) {
            prefix = first;
            const std::size_t localStart = ++m_i;
            while (m_i < m_n && IsXPathNameChar(m_expression[m_i]))
                ++m_i;
            local = m_expression.substr(localStart, m_i - localStart);
        }
        // Only looks ahead past blanks, which may stand before '(' or '::'. The position is not
        // moved, so Run copies those blanks later.
        std::size_t next = m_i;
        while (next < m_n && IsXPathBlank(m_expression[next]))
            ++next;
        if (!anyLocal && next < m_n && m_expression[next] == '(') {
            // A function or a node type test.
            m_out.append(m_expression, start, m_i - start);
            // The predicate cannot follow the name, as the parentheses are still to come. For
            // "attribute::node()" the count becomes 1 here and Close adds the predicate behind the
            // ')'.
            if (prefix.empty() && m_axis == Axis::Attribute && local == "node" &&
                m_state.declaresNamespaces)
                ++m_declarationsAfterParen;
            m_axis = Axis::Element;
            m_nameTestHere = false;
            return;
        }
        if (!anyLocal && prefix.empty() && next + 1 < m_n && m_expression[next] == ':' &&
            m_expression[next + 1] == ':') {
            m_out += first;
            // The "::" is still unread; Run copies it and a name test follows. Axes other than
            // these two select nodes whose names are treated like those of elements.
            m_axis = first == "attribute"   ? Axis::Attribute
                     : first == "namespace" ? Axis::Namespace
                                            : Axis::Element;
            return;
        }
        NameTest(start, first, prefix, local, anyLocal);
        m_axis = Axis::Element;
        m_nameTestHere = false;
    }

    void NameTest(std::size_t start, const std::string& first, const std::string& prefix,
                  const std::string& local, bool anyLocal) {
        const auto uri =
            std::find_if(m_state.namespaces.begin(), m_state.namespaces.end(),
                         [&prefix](const auto& declared) { return declared.first == prefix; });
        // These names are copied as written. The prefix "xml" is bound without a declaration, so
        // "@xml:space" works by comparing the name, unless the selection namespaces define that
        // prefix themselves.
        if (m_axis == Axis::Namespace ||
            (!prefix.empty() && uri == m_state.namespaces.end() && prefix == "xml")) {
            m_out.append(m_expression, start, m_i - start);
        } else if (!prefix.empty()) {
            // Prefixes are resolved through the SelectionNamespaces property, not through the
            // declarations in the document, so one that only the document declares is an error
            // here.
            if (uri == m_state.namespaces.end())
                Raise(E_FAIL,
                      "Undefined namespace prefix \"" + prefix + "\" in \"" + m_expression + "\"");
            m_out += anyLocal ? "*[namespace-uri()=" + Quoted(uri->second) + "]"
                              : "*[local-name()='" + local +
                                    "' and namespace-uri()=" + Quoted(uri->second) + "]";
        } else if (m_axis == Axis::Attribute) {
            m_out += first;
            // Declarations are not attributes in XPath, so "@xmlns" must select nothing. The added
            // predicate makes sure of it and keeps the expression valid.
            if (first == "xmlns" && m_state.declaresNamespaces)
                m_out += "[false()]";
        } else {
            m_out += first;
            // Stands before the expression's own predicates, so in "item[2]" the second item
            // without a namespace is chosen, not the second of all.
            if (m_state.declaresDefaultNamespace)
                m_out += "[namespace-uri()='']";
        }
    }

    // Operators; anything else is left for the compiler to report.
    void Operator(char c) {
        Copy(1);
        // Keeps "//", "!=", "<=" and ">=" together as one token.
        if ((c == '/' || c == '!' || c == '<' || c == '>') && m_i < m_n &&
            (m_expression[m_i] == '/' || m_expression[m_i] == '='))
            m_out += m_expression[m_i++];
        // A new step starts on the child axis unless '@' or an axis name says otherwise.
        if (c == '/')
            m_axis = Axis::Element;
        m_nameTestHere = true;
    }

    const std::string& m_expression;
    const XmlDocument::State& m_state;
    const std::size_t m_n;
    std::string m_out;
    std::size_t m_i = 0;
    Axis m_axis = Axis::Element;
    // True at the start and after operators, opening brackets, commas, '@' and '::'; false after
    // an operand.
    bool m_nameTestHere = true;        // whether a name here is a node test, not an operator name
    int m_declarationsAfterParen = 0;  // attribute::node() waits for its ')'
};

std::string ResolveNames(const std::string& expression, const XmlDocument::State& state) {
    return NameResolver(expression, state).Run();
}

}  // namespace

XmlNode XmlNode::SelectSingleNode(std::u16string_view xpath) const {
    const void* handle = Require();
    XmlDocument::State& state = *m_document->m_state;
    const std::string expression = Utf16ToUtf8(xpath);
    // Runs before the try block and can raise its own errors, such as one for an undefined prefix.
    // Messages quote the expression as the caller wrote it, not the rewritten form.
    const std::string resolved = ResolveNames(expression, state);

    pugi::xpath_node found;
    try {
        const pugi::xpath_query query(resolved.c_str());
        if (query.return_type() != pugi::xpath_type_node_set)
            Raise(E_FAIL, "The XPath expression \"" + expression + "\" does not select nodes");
        // An attribute needs its element beside it as context, or steps such as ".." would have no
        // parent to go to.
        const pugi::xpath_node context = AttributeOf(handle)
                                             ? pugi::xpath_node(AttributeOf(handle), NodeOf(handle))
                                             : pugi::xpath_node(NodeOf(handle));
        // Gives the first match in document order, or an empty node when there is none. No match
        // is no error; the empty XmlNode raises one only when it is used.
        found = query.evaluate_node(context);
    } catch (const pugi::xpath_exception& e) {
        Raise(E_FAIL, std::string(e.what()) + " in \"" + expression + "\"");
    } catch (const std::bad_alloc&) {
        Raise(E_OUTOFMEMORY, "Out of memory");
    }
    if (found.attribute())
        return XmlNode(m_document, state.HandleOf(found.parent(), found.attribute()));
    pugi::xml_node node = found.node();
    // The holder is an internal parent of created and removed nodes. A query such as ".." from one
    // of them can reach it, and it must not be handed out.
    if (!node || node == state.holder)
        return XmlNode();
    if (node == state.detached)  // "/" from a node outside the tree: the document still
        node = state.tree;
    return XmlNode(m_document, state.HandleOf(node));
}

std::u16string XmlNode::Text() const {
    const void* handle = Require();
    if (pugi::xml_attribute attribute = AttributeOf(handle))
        return Utf8ToUtf16(attribute.value());
    pugi::xml_node node = NodeOf(handle);
    switch (node.type()) {
        case pugi::node_element:
        case pugi::node_document: {
            std::string text;
            // Collects text and CDATA of the whole subtree in document order; comments and
            // processing instructions add nothing. An element with "x", a child holding "y", and
            // then "z" gives "xyz".
            ForEachBelow(node, [&text](pugi::xml_node below, int) {
                if (below.type() == pugi::node_pcdata || below.type() == pugi::node_cdata)
                    text += below.value();
            });
            return Utf8ToUtf16(text);
        }
        case pugi::node_doctype:
            return {};
        default:
            return Utf8ToUtf16(node.value());
    }
}

void XmlNode::SetText(std::u16string_view text) {
    const void* handle = Require();
    const std::string value = Utf16ToUtf8(text);
    XmlDocument::State& state = *m_document->m_state;
    if (pugi::xml_attribute attribute = AttributeOf(handle)) {
        // The value is taken literally: '&' and '<' are characters, not markup.
        if (!attribute.set_value(value.c_str()))
            Raise(E_OUTOFMEMORY, "Out of memory");
        return;
    }
    pugi::xml_node node = NodeOf(handle);
    switch (node.type()) {
        case pugi::node_element: {
            // Handles to the old children stay valid: they move out of the tree.
            while (pugi::xml_node child = node.first_child())
                state.Move(child, state.holder);
            // A text node is added even for an empty text, so the element then has a child and is
            // no longer written in the short form.
            if (!node.append_child(pugi::node_pcdata).set_value(value.c_str()))
                Raise(E_OUTOFMEMORY, "Out of memory");
            return;
        }
        case pugi::node_pcdata:
        case pugi::node_cdata:
        case pugi::node_comment:
        case pugi::node_pi:
            if (!node.set_value(value.c_str()))
                Raise(E_OUTOFMEMORY, "Out of memory");
            return;
        default:
            Raise(E_FAIL, "The text of this node cannot be set");
    }
}

std::u16string XmlNode::NodeName() const {
    const void* handle = Require();
    if (pugi::xml_attribute attribute = AttributeOf(handle))
        return Utf8ToUtf16(attribute.name());
    pugi::xml_node node = NodeOf(handle);
    switch (node.type()) {
        case pugi::node_document:
            return u"#document";
        case pugi::node_pcdata:
            return u"#text";
        case pugi::node_cdata:
            return u"#cdata-section";
        case pugi::node_comment:
            return u"#comment";
        // Elements, processing instructions and the rest give their name as written, prefix
        // included.
        default:
            return Utf8ToUtf16(node.name());
    }
}

XmlNode XmlNode::GetAttribute(std::u16string_view name) const {
    const void* handle = Require();
    // Any node but an element has no attributes and gives an empty result, while SetAttribute
    // raises an error for the same case.
    if (!IsElement())
        return XmlNode();
    const std::string wanted = Utf16ToUtf8(name);
    if (IsNamespaceDeclaration(wanted))
        return XmlNode();  // declarations are not attributes
    pugi::xml_node node = NodeOf(handle);
    if (pugi::xml_attribute attribute = node.attribute(wanted.c_str()))
        return XmlNode(m_document, m_document->m_state->HandleOf(node, attribute));
    return XmlNode();
}

void XmlNode::SetAttribute(std::u16string_view name, std::u16string_view value) {
    const void* handle = Require();
    if (!IsElement())
        Raise(E_FAIL, "Only an element has attributes");
    // An existing attribute keeps its place and its handle, so XmlNode objects for it see the new
    // value. The name checks below are needed only for a new one.
    if (XmlNode existing = GetAttribute(name)) {
        existing.SetText(value);
        return;
    }
    const std::string qualified = Utf16ToUtf8(name);
    const std::string text = Utf16ToUtf8(value);
    // Refusing declarations here has a second effect: the namespace flags that Check set during
    // the load stay right for later queries.
    if (!IsQName(qualified) || IsNamespaceDeclaration(qualified))
        Raise(E_INVALIDARG, "\"" + qualified + "\" is not a valid attribute name");
    pugi::xml_node node = NodeOf(handle);
    if (const std::size_t colon = qualified.find(':'); colon != std::string::npos) {
        const std::string prefix = qualified.substr(0, colon);
        // A prefix must be declared on this element or above it. An element fresh from
        // CreateElement has no such declaration in reach, so it has to be appended first and given
        // its prefixed attributes afterwards.
        if (prefix != "xml" && !LookUpNamespace(node, prefix))
            Raise(E_INVALIDARG, "The namespace prefix \"" + prefix + "\" is not declared");
    }
    // A new attribute goes after the element's existing ones.
    if (!node.append_attribute(qualified.c_str()).set_value(text.c_str()))
        Raise(E_OUTOFMEMORY, "Out of memory");
}

void XmlNode::AppendChild(XmlNode child) {
    const void* parentHandle = Require();
    const void* childHandle = child.Require();
    // Records belong to one State, so a node of another document cannot be moved with its handles.
    if (child.m_document != m_document)
        Raise(E_INVALIDARG, "The node belongs to another document");
    XmlDocument::State& state = *m_document->m_state;
    const pugi::xml_node parent = NodeOf(parentHandle);
    const pugi::xml_node node = NodeOf(childHandle);
    if (AttributeOf(parentHandle) ||
        (parent.type() != pugi::node_element && parent.type() != pugi::node_document))
        Raise(E_INVALIDARG, "This node cannot have children");
    if (AttributeOf(childHandle) || node.type() == pugi::node_document)
        Raise(E_INVALIDARG, "This node cannot be a child");
    // Starts at the parent itself, which also covers appending a node to itself. A cycle would cut
    // the subtree off from the document.
    for (pugi::xml_node up = parent; up; up = up.parent())
        if (up == node)
            Raise(E_INVALIDARG, "A node cannot be appended below itself");
    if (parent.type() == pugi::node_document) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            Raise(E_INVALIDARG, "Text cannot stand outside the root element");
        const pugi::xml_node root = state.tree.document_element();
        // The present root may be appended again, which only moves it behind its siblings. A
        // different element has to wait until the old root is removed.
        if (node.type() == pugi::node_element && root && root != node)
            Raise(E_INVALIDARG, "The document already has a root element");
    }
    state.Move(node, parent);
}

void XmlNode::RemoveChild(XmlNode child) {
    const void* parentHandle = Require();
    const void* childHandle = child.Require();
    if (child.m_document != m_document || AttributeOf(childHandle) || AttributeOf(parentHandle) ||
        NodeOf(childHandle).parent() != NodeOf(parentHandle))
        Raise(E_INVALIDARG, "The node is not a child of this node");
    XmlDocument::State& state = *m_document->m_state;
    // The child is kept below the holder and not freed, so the caller's XmlNode remains valid and
    // can be appended again later.
    state.Move(NodeOf(childHandle), state.holder);
}

Status WithXmlDocument(const char* what, const std::string& name,
                       const std::function<Status(XmlDocument&)>& work) {
    // The document lives only for this call, so the work must not keep an XmlNode or a reference
    // to the document beyond its return.
    std::unique_ptr<XmlDocument> document;
    const HRESULT created = XmlDocument::Create(&document);
    if (FAILED(created) || !document)
        return Status::Failure(FAILED(created) ? created : E_FAIL, "Msxml2.DOMDocument");
    try {
        // Errors raised anywhere below the work arrive here as exceptions and are turned into a
        // Status. A result that the work returns itself is passed on unchanged.
        return work(*document);
    } catch (const ComError& error) {
        return XmlFailure(what, name, error);
    } catch (...) {
        return Status::Failure(0, "Unknown Exception while parsing %s (%s) XML\n", what,
                               name.c_str());
    }
}

Status XmlFailure(const char* what, const std::string& name, const ComError& error) {
    const std::string& reason = error.Description();
    // The error code is passed on only when there is no description; otherwise the description
    // carries the reason and the code is 0.
    return Status::Failure(reason.empty() ? error.Code() : 0,
                           "COM Exception while parsing %s (%s) XML  %s", what, name.c_str(),
                           reason.c_str());
}

}  // namespace kiv
