// XmlReader: a whole XML file loaded into memory and walked like a cursor.
//
// The cursor has two parts: the element it is inside (the "current element", whose attributes
// can be read and whose children can be searched) and, among that element's children, the
// child found last (the "current child"). After loading, the cursor is inside the root element
// and no child is current.
//
//   FindChild(name)  searches the children after the current child, forward only, for the next
//                    element with that name (any element for an empty name); on success it
//                    becomes the current child, on failure the cursor does not move.
//   IntoChild()      steps into the current child: it becomes the current element, with no
//                    current child.
//   OutOfChild()     steps back out: the element stepped out of becomes the current child of
//                    its parent, so the next FindChild continues after it.
//   Attribute(name)  a named attribute of the current element as text, empty when absent.
//
// Accepted encodings: UTF-8 (with or without a byte-order mark), UTF-16 and UTF-32 in either
// byte order (with a byte-order mark, or recognised from the leading "<?xml"), and Latin-1 when
// the declaration says so.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

class XmlReader {
  public:
    XmlReader();
    ~XmlReader();
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // Loads a whole file. Returns false, with nothing loaded, when the file cannot be read, is
    // not well-formed XML or has no root element; Error() then says why.
    bool Load(const std::filesystem::path& file);
    // The same for a file's bytes already in memory.
    bool LoadBuffer(const void* data, std::size_t size);

    bool IsLoaded() const;
    const std::string& Error() const { return error_; }

    // Back to the state right after loading: inside the root element, no current child.
    void Rewind();

    bool FindChild(std::string_view name);
    bool IntoChild();
    bool OutOfChild();

    std::wstring Attribute(std::string_view name) const;
    std::string AttributeUtf8(std::string_view name) const;

    // Tag names of the current element and of the current child (empty when there is none).
    std::string ElementName() const;
    std::string ChildName() const;

  private:
    struct Doc;
    std::unique_ptr<Doc> doc_;
    std::string error_;
};
