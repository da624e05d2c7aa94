/*
 * Guards the life cycle of a viewer page so that the derived processors just build and drop it.
 * The factory picks the class from the layout's runtime type. The layout, viewer and sheet are
 * then set, which is asserted to happen while closed, and Open and Close hand over to DoOpen and
 * DoClose.
 */
#include "mod/oxelResultsUi/ArchiveProcessor.h"

#include "mod/oxelResultsUi/ArcMatrixPages.h"
#include "mod/oxelResultsUi/ArcReportPage.h"
#include "tech/core/Exceptions.h"

TArchiveProcessor::TArchiveProcessor(std::unique_ptr<TArchiveProcessorLayout> layout)
    : layout_(std::move(layout))
{}

TArchiveProcessor::~TArchiveProcessor() = default;

void TArchiveProcessor::Open(const TArchiveProcessorOpenSetup* setup)
{
    OX_ASSERT(!opened_ && viewer_ && sheet_);
    try {
        DoOpen(setup);
    } catch (...) {
        // The flag is still false here, so DoClose must cope with a page that DoOpen built in
        // part.
        Close();
        throw;
    }
    opened_ = true;
}

void TArchiveProcessor::Close()
{
    // The flag drops on leaving the scope, even when DoClose throws, and DoClose itself still sees
    // its old value.
    struct TClearAtEnd {
        bool& opened;
        ~TClearAtEnd() { opened = false; }
    } clear{opened_};
    DoClose();
}

void TArchiveProcessor::AssignLayout(const TArchiveProcessorLayout& layout)
{
    OX_ASSERT(!opened_);
    CopyLayout(*layout_, layout);
}

void TArchiveProcessor::SetLayout(const TArchiveProcessorLayout& layout, const std::string& name)
{
    AssignLayout(layout);
    layout_->Name = name;
}

std::unique_ptr<TArchiveProcessorLayout> TArchiveProcessor::GetLayoutCopy() const
{
    std::unique_ptr<TArchiveProcessorLayout> copy = layout_->Clone();
    // The name is carried over in its own step, whatever Clone does with it.
    copy->Name = layout_->Name;
    return copy;
}

void TArchiveProcessor::SetViewer(TArcViewerForm* viewer)
{
    OX_ASSERT(!opened_);
    viewer_ = viewer;
}

void TArchiveProcessor::SetSheet(QWidget* sheet)
{
    OX_ASSERT(!opened_);
    sheet_ = sheet;
}

void TArchiveProcessor::FocusView()
{
    OX_ASSERT(opened_);
}

std::unique_ptr<TArchiveProcessor> CreateProcessorFor(const TArchiveProcessorLayout& layout)
{
    if (dynamic_cast<const TReportArchiveProcessorLayout*>(&layout))
        return std::make_unique<TReportArchiveProcessor>();
    if (dynamic_cast<const TResultMatrixArchiveProcessorLayout*>(&layout))
        return std::make_unique<TResultMatrixArchiveProcessor>();
    if (dynamic_cast<const TCorrMatrixArchiveProcessorLayout*>(&layout))
        return std::make_unique<TCorrMatrixArchiveProcessor>();
    throw Exception("Unknown layout class.");
}
