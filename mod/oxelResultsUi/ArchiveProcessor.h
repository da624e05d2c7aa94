#pragma once
// The processors of the results viewer's tabs: each turns the viewer's container of archived
// answers into one page (a report, a result matrix or a correlation matrix) as its layout
// says. A processor is created closed with an empty layout, receives its layout, viewer and
// tab while closed, then alternates between opened and closed until it is freed with its tab.

#include <memory>
#include <string>

#include "mod/oxelResults/ArchiveLayouts.h"

class QWidget;
class TArcViewerForm;

class TArchiveProcessorOpenSetup {
public:
    virtual ~TArchiveProcessorOpenSetup() = default;
};

class TReportArchiveProcessorOpenSetup : public TArchiveProcessorOpenSetup {
public:
    // Without a remembered record, the first record becomes current.
    bool SelectFirstRecord = true;
};

class TArchiveProcessor {
public:
    virtual ~TArchiveProcessor();
    TArchiveProcessor(const TArchiveProcessor&) = delete;
    TArchiveProcessor& operator=(const TArchiveProcessor&) = delete;

    // Builds the page; a failure closes the processor again and passes on.
    void Open(const TArchiveProcessorOpenSetup* setup);
    // Drops the page, keeping what restores the user's place; harmless when closed.
    void Close();
    bool Opened() const { return opened_; }

    const TArchiveProcessorLayout& Layout() const { return *layout_; }
    // Copies the layout in (through its bag); only while closed.
    void AssignLayout(const TArchiveProcessorLayout& layout);
    void SetLayout(const TArchiveProcessorLayout& layout, const std::string& name);
    void SetName(const std::string& name) { layout_->Name = name; }
    // A copy that keeps the name.
    std::unique_ptr<TArchiveProcessorLayout> GetLayoutCopy() const;
    void SetViewer(TArcViewerForm* viewer);
    void SetSheet(QWidget* sheet);
    TArcViewerForm& Viewer() const { return *viewer_; }
    QWidget& Sheet() const { return *sheet_; }

    // Gives the focus to the page's main control; only while opened.
    virtual void FocusView();
    virtual bool CanSelectAll() const { return false; }
    virtual void SelectAll() {}
    virtual bool CanDeleteSelection() const { return false; }
    virtual void DeleteSelection() {}

protected:
    explicit TArchiveProcessor(std::unique_ptr<TArchiveProcessorLayout> layout);
    virtual void DoOpen(const TArchiveProcessorOpenSetup* setup) = 0;
    // Also called on a closed processor.
    virtual void DoClose() = 0;

private:
    std::unique_ptr<TArchiveProcessorLayout> layout_;
    TArcViewerForm* viewer_ = nullptr;
    QWidget* sheet_ = nullptr;
    bool opened_ = false;
};

// A closed processor of the layout's kind.
std::unique_ptr<TArchiveProcessor> CreateProcessorFor(const TArchiveProcessorLayout& layout);
