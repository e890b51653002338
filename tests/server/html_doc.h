// A page of the web host parsed by an independent parser (libxml2, as
// XML: the pages are well-formed, so a name that escaped its escaping
// breaks the parse or shows up as markup), with XPath queries on it.
#ifndef STATGRAPH_TESTS_SERVER_HTML_DOC_H
#define STATGRAPH_TESTS_SERVER_HTML_DOC_H

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>
#include <vector>

namespace webhost {

// A parsed page and XPath queries on it.
class Doc {
public:
    explicit Doc(const std::string& text) {
        xmlSetStructuredErrorFunc(this, [](void* self, xmlErrorPtr e) {
            if (e && e->message) static_cast<Doc*>(self)->errors += e->message;
        });
        doc_ = xmlReadMemory(text.data(), int(text.size()), "page.html", "utf-8", XML_PARSE_NONET);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
        if (doc_) xpath_ = xmlXPathNewContext(doc_);
    }
    ~Doc() {
        if (xpath_) xmlXPathFreeContext(xpath_);
        if (doc_) xmlFreeDoc(doc_);
    }
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;

    bool ok() const { return doc_ != nullptr && errors.empty(); }
    std::vector<xmlNodePtr> all(const std::string& expr, xmlNodePtr at = nullptr) const {
        std::vector<xmlNodePtr> out;
        if (!xpath_) return out;
        xpath_->node = at ? at : xmlDocGetRootElement(doc_);
        xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.c_str()), xpath_);
        if (r && r->nodesetval)
            for (int i = 0; i < r->nodesetval->nodeNr; ++i) out.push_back(r->nodesetval->nodeTab[i]);
        if (r) xmlXPathFreeObject(r);
        return out;
    }
    // The text of the first match ("<none>" without one).
    std::string text(const std::string& expr, xmlNodePtr at = nullptr) const {
        std::vector<xmlNodePtr> n = all(expr, at);
        return n.empty() ? "<none>" : content(n[0]);
    }
    static std::string content(xmlNodePtr n) {
        xmlChar* c = xmlNodeGetContent(n);
        std::string s = c ? reinterpret_cast<const char*>(c) : "";
        xmlFree(c);
        return s;
    }
    static std::string attr(xmlNodePtr n, const char* name) {
        xmlChar* c = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
        std::string s = c ? reinterpret_cast<const char*>(c) : "<absent>";
        xmlFree(c);
        return s;
    }

    std::string errors;

private:
    xmlDocPtr doc_ = nullptr;
    xmlXPathContextPtr xpath_ = nullptr;
};

}  // namespace webhost

#endif
