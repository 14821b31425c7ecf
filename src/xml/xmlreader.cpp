/*
 * Wraps pugixml so callers walk a parsed document with a two-part cursor kept in Doc: the element
 * stepped into and the child found last under it. Both loaders parse into a fresh Doc and move it
 * into doc_ only once a root element exists, so a failed load leaves nothing loaded and an error
 * text behind. FindChild, IntoChild and OutOfChild then move the cursor, and the attribute readers
 * look only at the current element.
 */
#include "xml/xmlreader.h"

#include <pugixml.hpp>

#include <system_error>

struct XmlReader::Doc {
    pugi::xml_document document;
    pugi::xml_node root;     // the document's root element
    pugi::xml_node element;  // the current element (the one stepped into)
    pugi::xml_node child;    // the current child of `element`, or null
};

XmlReader::XmlReader() = default;
XmlReader::~XmlReader() = default;

namespace {

bool NameMatches(const pugi::xml_node& node, std::string_view name) {
    // Skips text, comments and other non-element nodes; an empty name matches any element.
    return node.type() == pugi::node_element && (name.empty() || name == node.name());
}

}  // namespace

bool XmlReader::Load(const std::filesystem::path& file) {
    // The previous document is dropped before any check, so even a failed load forgets it.
    doc_.reset();
    error_.clear();
    // Only a regular file: a folder or a device has no size to read, and a pipe may never end.
    std::error_code ec;
    // The error_code overload does not throw; a missing file or a failed status call gets the
    // message without the "not a regular file" suffix.
    const auto type = std::filesystem::status(file, ec).type();
    if (type != std::filesystem::file_type::regular) {
        error_ = "cannot read " + file.string() +
                 (type == std::filesystem::file_type::not_found || ec ? std::string()
                                                                      : ": not a regular file");
        return false;
    }
    auto doc = std::make_unique<Doc>();
    pugi::xml_parse_result result =
        doc->document.load_file(file.c_str(), pugi::parse_default, pugi::encoding_auto);
    if (!result) {
        // Missing and unreadable files get the same short message as the status check; other
        // failures name pugixml's description and the byte offset.
        if (result.status == pugi::status_file_not_found || result.status == pugi::status_io_error)
            error_ = "cannot read " + file.string();
        else
            error_ = file.string() + ": " + result.description() + " at byte " +
                     std::to_string(result.offset);
        return false;
    }
    doc->root = doc->document.document_element();
    if (!doc->root) {
        error_ = file.string() + ": no root element";
        return false;
    }
    doc_ = std::move(doc);
    // Must follow the move into doc_, because Rewind does nothing while no document is loaded.
    Rewind();
    return true;
}

bool XmlReader::LoadBuffer(const void* data, std::size_t size) {
    doc_.reset();
    error_.clear();
    auto doc = std::make_unique<Doc>();
    pugi::xml_parse_result result =
        doc->document.load_buffer(data, size, pugi::parse_default, pugi::encoding_auto);
    if (!result) {
        // No file name is known here, so the message has only the description and the offset.
        error_ = std::string(result.description()) + " at byte " + std::to_string(result.offset);
        return false;
    }
    doc->root = doc->document.document_element();
    if (!doc->root) {
        error_ = "no root element";
        return false;
    }
    doc_ = std::move(doc);
    Rewind();
    return true;
}

bool XmlReader::IsLoaded() const {
    return doc_ != nullptr;
}

void XmlReader::Rewind() {
    if (!doc_) return;
    doc_->element = doc_->root;
    doc_->child = pugi::xml_node();
}

bool XmlReader::FindChild(std::string_view name) {
    if (!doc_) return false;
    // Continues after the current child, or starts at the first child when none is current, so
    // repeated calls with one name visit successive matches.
    pugi::xml_node node = doc_->child ? doc_->child.next_sibling() : doc_->element.first_child();
    for (; node; node = node.next_sibling()) {
        if (NameMatches(node, name)) {
            doc_->child = node;
            return true;
        }
    }
    // On failure doc_->child keeps its value, so a later search still starts after the last match.
    return false;
}

bool XmlReader::IntoChild() {
    // Needs a current child from a successful FindChild; without one nothing moves.
    if (!doc_ || !doc_->child) return false;
    doc_->element = doc_->child;
    doc_->child = pugi::xml_node();
    return true;
}

bool XmlReader::OutOfChild() {
    // Refuses at the root, so stepping out never leaves the document element.
    if (!doc_ || doc_->element == doc_->root) return false;
    doc_->child = doc_->element;
    doc_->element = doc_->element.parent();
    return true;
}

std::string XmlReader::AttributeUtf8(std::string_view name) const {
    if (!doc_) return {};
    for (pugi::xml_attribute a = doc_->element.first_attribute(); a; a = a.next_attribute()) {
        if (name == a.name()) return a.value();
    }
    return {};
}

std::wstring XmlReader::Attribute(std::string_view name) const {
    // pugi::as_wide converts the UTF-8 text pugixml holds into a std::wstring.
    return pugi::as_wide(AttributeUtf8(name));
}

std::string XmlReader::ElementName() const {
    return doc_ ? doc_->element.name() : std::string();
}

std::string XmlReader::ChildName() const {
    return doc_ && doc_->child ? doc_->child.name() : std::string();
}
