// The layout markup parser: structure, entities, skipped declarations,
// every error text with its location, and truncated documents.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "toolkit/markup.h"

namespace {

using skinui::markup;
using skinui::markup_node;

// The root's "size" attribute has blanks around its equals sign, and index 0 still names it, so
// such blanks are accepted. The declaration, the comments and the CR LF pairs around the elements
// add no nodes: the checks below find Font as the root's first child and VerticalLayout as its
// next sibling.
TEST(markup_parser, builds_the_element_index_with_attributes_in_file_order) {
    markup doc;
    ASSERT_TRUE(
        doc.load(L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- a comment -->\r\n"
                 L"<Window size = \"412,200\" caption=\"0,0,0,28\">\r\n"
                 L"  <Font id=\"0\" name=\"x\"/>\r\n  <!-- inner -->\r\n"
                 L"  <VerticalLayout inset=\"1,2,3,4\"><Label text=\"a\" /></VerticalLayout>\r\n"
                 L"</Window>\r\n"))
        << "error: " << platform::wide_to_utf8(doc.last_error_message());
    const markup_node root = doc.root();
    EXPECT_EQ(root.name(), L"Window");
    // Exactly two attributes, indexed in the order they appear in the tag.
    ASSERT_EQ(root.attribute_count(), 2u);
    EXPECT_EQ(root.attribute_name(0), L"size");
    EXPECT_EQ(root.attribute_value(0), L"412,200");
    EXPECT_EQ(root.attribute_name(1), L"caption");
    // The root has no parent, and parent() returns a node whose is_valid is false rather than
    // failing.
    EXPECT_FALSE(root.parent().is_valid());

    // child() gives the first element child, and the inner comment does not sit between Font and
    // VerticalLayout as a sibling.
    const markup_node font = root.child();
    EXPECT_EQ(font.name(), L"Font");
    EXPECT_FALSE(font.has_children());
    const markup_node box = font.sibling();
    EXPECT_EQ(box.name(), L"VerticalLayout");
    EXPECT_EQ(box.attribute_value(L"inset"), L"1,2,3,4");
    // VerticalLayout is the root's last child, so its sibling is invalid.
    EXPECT_FALSE(box.sibling().is_valid());
    const markup_node label = box.child();
    EXPECT_EQ(label.name(), L"Label");
    EXPECT_EQ(label.parent().name(), L"VerticalLayout");
    EXPECT_EQ(label.attribute_value(L"text"), L"a");
    // A missing attribute reads as an empty string, so only has_attribute tells it apart from an
    // attribute whose value is empty.
    EXPECT_EQ(label.attribute_value(L"missing"), L"");
    EXPECT_FALSE(label.has_attribute(L"Text")) << "attribute names are case-sensitive";
}

TEST(markup_parser, decodes_the_five_entities_and_keeps_other_ampersands) {
    struct entity_case {
        std::wstring raw;
        std::wstring decoded;
    };
    // Each raw text is used as both an attribute value and element content. Only the five named
    // entities with a closing semicolon decode, in one pass, so "&amp;amp;" gives "&amp;" and not
    // "&". An unknown name ("&nbsp;"), a missing semicolon ("&amp") or a lone ampersand ("a&b",
    // "x&") is kept as written.
    const entity_case cases[] = {
        {L"&amp;", L"&"},        {L"&lt;b&gt;", L"<b>"},   {L"&quot;q&quot;", L"\"q\""},
        {L"it&apos;s", L"it's"}, {L"a&b", L"a&b"},         {L"&nbsp;", L"&nbsp;"},
        {L"&amp", L"&amp"},      {L"&amp;amp;", L"&amp;"}, {L"x&", L"x&"},
    };
    for (const entity_case& c : cases) {
        markup doc;
        // A fresh document for each case, so nothing from an earlier load carries over.
        ASSERT_TRUE(doc.load(L"<a v=\"" + c.raw + L"\">" + c.raw + L"</a>"));
        EXPECT_EQ(doc.root().attribute_value(L"v"), c.decoded);
        // value() of the root is its text content, decoded the same way as the attribute.
        EXPECT_EQ(doc.root().value(), c.decoded);
    }
}

TEST(markup_parser, reports_each_error_with_its_location) {
    struct error_case {
        std::wstring text;
        std::wstring message;
        std::wstring location;
    };
    // The location is the rest of the input from where parsing stopped, and it is empty when the
    // input ran out. For "<a x=\"1\" /x>" the slash is not followed by ">", so it reads "/x>". A
    // mismatched end tag is reported just after "</", as in "a>", but a lone "</a>" is reported at
    // its "<". Text after a child element is refused as a missing start tag at "text", with the
    // blank before it skipped. Single quotes and bare values are refused as well.
    const error_case cases[] = {
        {L"hello", L"Expected start tag", L"hello"},
        {L"", L"Expected start tag", L""},
        {L"<!-- only a comment -->", L"Expected start tag", L""},
        {L"<a><b/> text <c/></a>", L"Expected start tag", L"text <c/></a>"},
        {L"<-a/>", L"Error parsing element name", L"-a/>"},
        {L"< a/>", L"Error parsing element name", L" a/>"},
        {L"<a x=\"1\" /x>", L"Expected start-tag closing", L"/x>"},
        {L"<a", L"Expected start-tag closing", L""},
        {L"<a x=\"1\" ?>", L"Error while parsing attributes", L"?>"},
        {L"<a><b></a>", L"Unmatched closing tag", L"a>"},
        {L"<a></b>", L"Unmatched closing tag", L"b>"},
        {L"<a></a x>", L"Unmatched closing tag", L"x>"},
        {L"</a>", L"Unmatched closing tag", L"</a>"},
        {L"<a>text", L"Expected end-tag start", L""},
        {L"<a><b/>", L"Expected end-tag start", L""},
        {L"<a x>", L"Error while parsing attributes", L">"},
        {L"<a =\"1\">", L"Error while parsing attributes", L"=\"1\">"},
        {L"<a x='1'/>", L"Expected attribute value", L"'1'/>"},
        {L"<a x=1/>", L"Expected attribute value", L"1/>"},
        {L"<a x=\"1/>", L"Error while parsing attribute string", L""},
    };
    for (const error_case& c : cases) {
        markup doc;
        // A failed load must leave both the document and its root invalid; this is checked for
        // every case.
        EXPECT_FALSE(doc.load(c.text)) << "accepted: " << platform::wide_to_utf8(c.text);
        EXPECT_EQ(doc.last_error_message(), c.message) << "for: " << platform::wide_to_utf8(c.text);
        EXPECT_EQ(doc.last_error_location(), c.location) << "for: " << platform::wide_to_utf8(c.text);
        EXPECT_FALSE(doc.is_valid());
        EXPECT_FALSE(doc.root().is_valid());
    }
}

// The first load fails at the end of its input. The second load replaces that error with a missing
// start tag, and its location keeps only the first 49 of the 200 remaining characters.
TEST(markup_parser, error_location_is_cut_to_49_characters) {
    markup doc;
    const std::wstring tail(200, L'z');
    EXPECT_FALSE(doc.load(L"<a>" + tail));
    ASSERT_FALSE(doc.load(tail));
    EXPECT_EQ(doc.last_error_location(), std::wstring(49, L'z'));
}

TEST(markup_parser, every_prefix_of_a_document_parses_or_fails_cleanly) {
    const std::wstring full =
        L"<?xml version=\"1.0\"?><!-- c --><Window size=\"1,2\"><Font id=\"0\" name=\"f&amp;\"/>"
        L"<HorizontalLayout><Label text=\"&lt;x&gt;\"/></HorizontalLayout></Window>";
    // Every strict prefix, from the empty text up to one character short, must be refused with a
    // non-empty message. The loop stops before n reaches the full size, and only the whole text is
    // loaded after it.
    for (std::size_t n = 0; n < full.size(); ++n) {
        markup doc;
        EXPECT_FALSE(doc.load(full.substr(0, n))) << "prefix of " << n << " characters accepted";
        EXPECT_FALSE(doc.last_error_message().empty());
    }
    markup doc;
    EXPECT_TRUE(doc.load(full));
}

TEST(markup_parser, skips_a_utf8_byte_order_mark_and_decodes_utf8) {
    markup doc;
    // load_utf8 takes bytes, drops the leading byte order mark and converts the rest to wide text,
    // so the root is named Window with nothing in front of it.
    ASSERT_TRUE(doc.load_utf8("\xEF\xBB\xBF<Window><Label text=\"\xE6\xB8\xA9\xE9\xA6\xA8\"/></Window>"));
    EXPECT_EQ(doc.root().name(), L"Window");
    EXPECT_EQ(doc.root().child().attribute_value(L"text"), L"\u6E29\u99A8");
}

TEST(markup_parser, refuses_nesting_deeper_than_its_limit) {
    std::wstring deep;
    // 100000 open tags is far beyond MAX_DEPTH, so the load has to fail with a message.
    for (int i = 0; i < 100000; ++i) deep += L"<a>";
    markup doc;
    EXPECT_FALSE(doc.load(deep));
    EXPECT_FALSE(doc.last_error_message().empty());

    std::wstring allowed;
    // Exactly MAX_DEPTH nested elements, each closed in reverse order. Reusing doc after the
    // failed load also shows that a later load succeeds.
    for (int i = 0; i < markup::MAX_DEPTH; ++i) allowed += L"<a>";
    for (int i = 0; i < markup::MAX_DEPTH; ++i) allowed += L"</a>";
    EXPECT_TRUE(doc.load(allowed)) << platform::wide_to_utf8(doc.last_error_message());
}

}  // namespace
