package com.tarvex.qel.vantix.driver;

import org.w3c.dom.NamedNodeMap;
import org.w3c.dom.Node;

/**
 * Writes a DOM as XML text: no declaration, no document type, no added white
 * space; attributes in the order of the element's attribute map; an element
 * without children as an empty-element tag.
 */
final class DomText {
    private DomText() {
    }

    static String write(Node node) {
        StringBuilder out = new StringBuilder();
        append(out, node);
        return out.toString();
    }

    private static void append(StringBuilder out, Node node) {
        switch (node.getNodeType()) {
            case Node.DOCUMENT_NODE:
            case Node.DOCUMENT_FRAGMENT_NODE:
            case Node.ENTITY_REFERENCE_NODE:
                children(out, node);
                break;
            case Node.ELEMENT_NODE:
                out.append('<').append(node.getNodeName());
                NamedNodeMap attributes = node.getAttributes();
                for (int i = 0; i < attributes.getLength(); i++) {
                    Node a = attributes.item(i);
                    out.append(' ').append(a.getNodeName()).append("=\"");
                    escape(out, a.getNodeValue(), true);
                    out.append('"');
                }
                if (node.hasChildNodes()) {
                    out.append('>');
                    children(out, node);
                    out.append("</").append(node.getNodeName()).append('>');
                } else {
                    out.append("/>");
                }
                break;
            case Node.TEXT_NODE:
                escape(out, node.getNodeValue(), false);
                break;
            case Node.CDATA_SECTION_NODE:
                out.append("<![CDATA[").append(node.getNodeValue()).append("]]>");
                break;
            case Node.COMMENT_NODE:
                out.append("<!--").append(node.getNodeValue()).append("-->");
                break;
            case Node.PROCESSING_INSTRUCTION_NODE:
                out.append("<?").append(node.getNodeName());
                String data = node.getNodeValue();
                if (data != null && !data.isEmpty()) {
                    out.append(' ').append(data);
                }
                out.append("?>");
                break;
            default: // document type, notations, entities
                break;
        }
    }

    private static void children(StringBuilder out, Node node) {
        for (Node child = node.getFirstChild(); child != null; child = child.getNextSibling()) {
            append(out, child);
        }
    }

    private static void escape(StringBuilder out, String text, boolean attribute) {
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            switch (c) {
                case '&':
                    out.append("&amp;");
                    break;
                case '<':
                    out.append("&lt;");
                    break;
                case '>':
                    out.append("&gt;");
                    break;
                case '"':
                    out.append(attribute ? "&quot;" : "\"");
                    break;
                case '\t':
                case '\n':
                case '\r':
                    if (attribute) {
                        out.append("&#").append((int) c).append(';');
                    } else {
                        out.append(c);
                    }
                    break;
                default:
                    out.append(c);
            }
        }
    }
}
