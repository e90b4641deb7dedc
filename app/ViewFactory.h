#pragma once
// The two kinds of view over a document, made by the views' own code.

class CTYXDoc;
class CTYXViewBase;
class QWidget;

CTYXViewBase* CreateSourceView(CTYXDoc* doc, QWidget* parent);   // CTYXView
CTYXViewBase* CreateDecodedView(CTYXDoc* doc, QWidget* parent);  // CTYXCompressedView
