// libxml2, bound at run time: the library (with the Unicode and compression libraries it brings
// along) is loaded when the first XML document is made and can be unloaded again once the launch
// needs no more XML, so that it does not stay resident while the application runs.
//
// Threads: like the XML document class, one thread at a time.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "platform/Com.h"

namespace kiv {

// Every libxml2 function the XML document class calls, and the library's deallocator (xmlFree, a
// variable: its field holds the variable's address). The per-thread error settings the headers
// reach through macros (xmlGenericError, ...) are the functions behind those macros. To call
// another function, add its line here.
#define KIV_XML_FUNCTIONS(X)       \
    X(xmlInitParser)               \
    X(xmlCleanupParser)            \
    X(xmlFree)                     \
    X(__xmlGenericError)           \
    X(__xmlGenericErrorContext)    \
    X(__xmlStructuredError)        \
    X(__xmlStructuredErrorContext) \
    X(xmlSetGenericErrorFunc)      \
    X(xmlSetStructuredErrorFunc)   \
    X(xmlGetExternalEntityLoader)  \
    X(xmlSetExternalEntityLoader)  \
    X(xmlReadMemory)               \
    X(xmlNewDoc)                   \
    X(xmlFreeDoc)                  \
    X(xmlDocGetRootElement)        \
    X(xmlNewDocNode)               \
    X(xmlNewDocTextLen)            \
    X(xmlFreeNode)                 \
    X(xmlUnlinkNode)               \
    X(xmlAddChild)                 \
    X(xmlReconciliateNs)           \
    X(xmlSearchNs)                 \
    X(xmlNewNsProp)                \
    X(xmlSetNsProp)                \
    X(xmlNodeGetContent)           \
    X(xmlNodeSetContentLen)        \
    X(xmlNodeGetSpacePreserve)     \
    X(xmlValidateNCName)           \
    X(xmlValidateQName)            \
    X(xmlBufferCreate)             \
    X(xmlBufferFree)               \
    X(xmlBufferContent)            \
    X(xmlBufferLength)             \
    X(xmlSaveToBuffer)             \
    X(xmlSaveDoc)                  \
    X(xmlSaveClose)                \
    X(xmlXPathNewContext)          \
    X(xmlXPathFreeContext)         \
    X(xmlXPathRegisterNs)          \
    X(xmlXPathCtxtCompile)         \
    X(xmlXPathFreeCompExpr)        \
    X(xmlXPathCompiledEval)        \
    X(xmlXPathFreeObject)          \
    X(xmlXPathNodeSetSort)

struct XmlApi {
#define KIV_XML_FIELD(name) decltype(&::name) name = nullptr;
    KIV_XML_FUNCTIONS(KIV_XML_FIELD)
#undef KIV_XML_FIELD
};

// Loads the library (when it is not loaded) and gives its table, valid until UnloadXmlLibrary
// unloads it. HRESULT_MOD_NOT_FOUND or HRESULT_PROC_NOT_FOUND when it cannot be bound; then *api
// is null.
HRESULT LoadXmlLibrary(const XmlApi** api);
// The table of the loaded library. Only while a document exists (a document keeps it loaded).
const XmlApi& XmlLibrary();

// Documents count themselves in and out; the library is not unloaded while one exists.
void AddXmlLibraryUser();
void RemoveXmlLibraryUser();

// Frees the library's global state and unloads it, when it is loaded and no document exists
// (else it does nothing). A later document loads it again.
void UnloadXmlLibrary();

}  // namespace kiv
