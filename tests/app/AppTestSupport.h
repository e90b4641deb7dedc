#pragma once
// What the shell's tests share: a recording message sink, a running application with its
// main window on the offscreen platform, and small files written into a temporary folder.

#include "ChildFrame.h"
#include "DisplayCopy.h"
#include "MainFrame.h"
#include "TYXApp.h"
#include "TYXDoc.h"
#include "TYXView.h"
#include "TYXViewBase.h"
#include "UiSeam.h"
#include "codec/fixed/FixedFormat.h"
#include "platform/MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstring>
#include <memory>
#include <vector>

#ifndef TYX_TEST_DATA
#error "TYX_TEST_DATA must name the test data folder"
#endif

inline QString TestData(const QString& name)
{
    return QStringLiteral(TYX_TEST_DATA "/") + name;
}

// The fixed-grid code a document holds (every code these tests open or make is one).
inline CFractalCode& FixedCode(const CTYXDoc* doc)
{
    return *FixedCodeOf(*doc->m_pCode);
}

// Records every message box text while it lives.
class MessageRecorder {
public:
    MessageRecorder()
    {
        m_previous = SetMessageSink(
            [this](const std::string& text) { m_texts << QString::fromStdString(text); });
    }
    ~MessageRecorder() { SetMessageSink(m_previous); }
    QStringList& Texts() { return m_texts; }

private:
    QStringList m_texts;
    MessageSink m_previous;
};

// A started application: main window shown and active, no file dialog ever opened.
class RunningApp {
public:
    explicit RunningApp(const QStringList& arguments = {})
    {
        QStandardPaths::setTestModeEnabled(true);
        ui::SetOpenFileHandler([this](const QString& filter) {
            m_openFilters << filter;
            return m_nextOpenPath;
        });
        ui::SetSaveFileHandler([this](const QString& filter) {
            m_saveFilters << filter;
            return m_nextSavePath;
        });
        m_app = std::make_unique<CTYXApp>();
        m_ok = m_app->InitInstance(arguments);
        if (m_ok) {
            Frame()->activateWindow();
            m_ok = QTest::qWaitForWindowActive(Frame());
        }
    }
    ~RunningApp()
    {
        m_app.reset();
        ui::SetOpenFileHandler({});
        ui::SetSaveFileHandler({});
    }

    bool Started() const { return m_ok; }
    CTYXApp* App() const { return m_app.get(); }
    CMainFrame* Frame() const { return m_app->GetMainFrame(); }
    int WindowCount() const { return int(Frame()->MdiArea()->subWindowList().size()); }
    CChildFrame* ActiveChild() const
    {
        return qobject_cast<CChildFrame*>(Frame()->MdiArea()->currentSubWindow());
    }
    // Opens through the File Open command, with the open dialog answering the path.
    void OpenThroughDialog(const QString& path)
    {
        m_nextOpenPath = path;
        Frame()->ExecuteCommand(ID_FILE_OPEN);
        m_nextOpenPath.clear();
    }

    QStringList m_openFilters;
    QStringList m_saveFilters;
    QString m_nextOpenPath;
    QString m_nextSavePath;  // what the save dialog answers (empty: Cancel)

private:
    std::unique_ptr<CTYXApp> m_app;
    bool m_ok = false;
};

// The bottom-up display copy turned back into top-down rows.
inline std::vector<uint8_t> DisplayedRows(const CDisplayCopy& copy)
{
    const int w = copy.HeaderWidth();
    const int h = copy.HeaderHeight();
    const uint32_t stride = CDisplayCopy::RowStride(uint16_t(w));
    std::vector<uint8_t> rows;
    if (!copy.IsAllocated() || copy.BitsSize() != size_t(stride) * h)
        return rows;  // never drawn
    rows.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        std::memcpy(&rows[size_t(y) * w], copy.Bits() + size_t(h - 1 - y) * stride, w);
    return rows;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline std::vector<uint8_t> ReadBytes(const QString& path)
{
    const QByteArray bytes = ReadFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Drags local files onto a widget and drops them there, as a file manager does; false when
// the widget refuses the drag.
inline bool DropFiles(QWidget* target, const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return true;
}

inline std::vector<uint8_t> Pixels(const CGrayImage& image)
{
    return std::vector<uint8_t>(image.m_pPixels,
                                image.m_pPixels + size_t(image.m_nWidth) * image.m_nHeight);
}

// What the view suites share: a fresh running program for each test (StartApp in init), the
// messages it shows, a scratch folder, the path the save dialog answers, and the views opened.
// Starts a run in a source view and waits for its end and for the code pictures made from
// it; false when either does not come in time.
inline bool RunToTheEnd(CMainFrame* frame, CTYXView* view, int wait)
{
    frame->ExecuteCommand(ID_START_STOP);
    return QTest::qWaitFor([view] { return !view->IsWorkerActive(); }, 120000) &&
           QTest::qWaitFor([view] { return !view->IsPreparing() && view->HasPartition(); }, wait);
}

template <class View>
class ViewSuite {
protected:
    std::unique_ptr<RunningApp> m_app;
    MessageRecorder m_recorder;
    QStringList& m_messages = m_recorder.Texts();
    QTemporaryDir m_dir;
    QString m_savePath;

    bool StartApp()
    {
        m_messages.clear();
        m_savePath.clear();
        m_app = std::make_unique<RunningApp>();
        if (!m_app->Started())
            return false;
        ui::SetSaveFileHandler([this](const QString&) { return m_savePath; });
        return true;
    }

    CMainFrame* Frame() const { return m_app->Frame(); }
    bool Enabled(int id) const { return Frame()->Action(id)->isEnabled(); }
    bool Checked(int id) const { return Frame()->Action(id)->isChecked(); }

    // Opens a file of the test data; its view, or nullptr when the file did not open.
    View* Open(const QString& name)
    {
        if (!m_app->App()->OpenDocumentFile(TestData(name)))
            return nullptr;
        return qobject_cast<View*>(Frame()->ActiveView());
    }

    static QMdiSubWindow* WindowOf(View* view)
    {
        return qobject_cast<QMdiSubWindow*>(view->parentWidget());
    }
};
