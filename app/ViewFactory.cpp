/*
 * Both factories return a new view as its base class; a non-null parent owns it.
 */
#include "ViewFactory.h"

#include "TYXCompressedView.h"
#include "TYXView.h"

CTYXViewBase* CreateSourceView(CTYXDoc* doc, QWidget* parent)
{
    return new CTYXView(doc, parent);
}

CTYXViewBase* CreateDecodedView(CTYXDoc* doc, QWidget* parent)
{
    return new CTYXCompressedView(doc, parent);
}
