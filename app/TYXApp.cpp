/*
 * Turns a path, from the command line or a file dialog, into a document window. A file the strict
 * readers take is tried as an image and then as a code; any other goes through the import library.
 * Each route fills a new document first and makes its frame only on success, so a refused file
 * leaves no window behind. InitInstance comes before these routes, because the windows they open
 * are placed with the main frame it creates.
 */
#include "TYXApp.h"

#include "AboutDialog.h"
#include "CommandBoundary.h"
#include "ImportImage.h"
#include "MainFrame.h"
#include "TYXDoc.h"
#include "TYXViewBase.h"
#include "UiSeam.h"
#include "ViewFactory.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSettings>

namespace {

CTYXApp* g_pApp = nullptr;

// Gives the bytes Qt itself uses for file names on this system, so names outside ASCII reach CFile
// intact.
std::string NativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

}  // namespace

CTYXApp* AfxGetApp()
{
    return g_pApp;
}

CTYXApp::CTYXApp() : m_sourceTemplate(&CreateSourceView), m_decodedTemplate(&CreateDecodedView)
{
    g_pApp = this;
}

CTYXApp::~CTYXApp()
{
    // The main frame goes while g_pApp is still set and the templates still exist, so code run by
    // its destruction can use both. The pointer is cleared only if it still names this object.
    m_pMainFrame.reset();
    if (g_pApp == this)
        g_pApp = nullptr;
}

bool CTYXApp::InitInstance(const QStringList& arguments)
{
    // Per-user settings live under this organisation and the application name.
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    QCoreApplication::setApplicationName(QStringLiteral("TYX"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tyx"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/tyx.png")));
    // A QSettings made without arguments finds its store through the organisation and application
    // names, so this call has to follow them.
    LoadStdProfileSettings(4);

    m_pMainFrame = std::make_unique<CMainFrame>();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize room = screen->availableSize();
        // At most 1024 x 768, less on a small screen: 1366 x 728 of free room gives 1024 x 728.
        m_pMainFrame->resize(std::min(1024, room.width()), std::min(768, room.height()));
    }
    // The window is shown before any file opens, so a child window opens active and focused.
    m_pMainFrame->show();

    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1Char('-')))
            continue;  // options are Qt's; they have been taken out already
        // Each argument is a command of its own, so a path that cannot be opened is reported and
        // the loop goes on to the next.
        RunCommand([&] { OpenDocumentFile(argument); });
    }
    m_pMainFrame->UpdateCommands();
    m_bStarting = false;
    return true;
}

void CTYXApp::LoadStdProfileSettings(int maxFiles)
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("Recent File List"));
    m_recentFiles.clear();
    for (int i = 1; i <= maxFiles; ++i) {
        // The keys run from File1 to File4; an empty or absent one is skipped, so positions in the
        // list need not match the key numbers.
        const QString file = settings.value(QStringLiteral("File%1").arg(i)).toString();
        if (!file.isEmpty())
            m_recentFiles << file;
    }
}

void CTYXApp::OpenWindow(const CDocTemplate& docTemplate, std::unique_ptr<CTYXDoc> doc)
{
    CChildFrame* frame = docTemplate.CreateNewFrame(std::move(doc));
    docTemplate.InitialUpdateFrame(frame, m_pMainFrame.get());
}

bool CTYXApp::OpenDocumentFile(const QString& path)
{
    const QFileInfo info(path);
    // Made absolute before it is stored, so that OnFileNew can read the file again even if the
    // current directory has changed.
    const QString fullPath = info.absoluteFilePath();
    // One open file serves both attempts; it closes when the command ends.
    CFile file(NativePath(fullPath), CFile::modeRead);
    if (!OpensWithStrictReaders(file)) {
        // The import works from the path, not from this open file, so the file is released first.
        file.Close();
        return ImportDocumentFile(path, ImportAsk::Open);
    }

    auto doc = m_sourceTemplate.CreateNewDocument();
    doc->SetTitle(info.fileName());
    doc->m_strPath = fullPath;
    // First as an image (a refused BMP or TIFF shows its reader's message), then as a code.
    if (doc->m_image.ReadImage(file)) {
        OpenWindow(m_sourceTemplate, std::move(doc));
        return true;
    }
    // The image attempt has moved the read position; the code reader has to begin at the first
    // byte again.
    file.Seek(0);
    CodeFault fault = CodeFault::None;
    doc->m_pCode = ReadAnyCode(file, &fault);
    if (doc->m_pCode) {
        OpenWindow(m_decodedTemplate, std::move(doc));
        return true;
    }
    // A TYX file that could not be read says why, before the message every refusal ends with.
    const QString reason = CodeRefusalReason(file, fault);
    if (!reason.isEmpty())
        AfxMessageBox((info.fileName() + QStringLiteral(": ") + reason).toStdString(), MB_OK);
    AfxMessageBox("Unsupported file format", MB_OK);
    return false;
}

QString CodeRefusalReason(CFile& file, CodeFault fault)
{
    if (fault == CodeFault::None || fault == CodeFault::NotCode)
        return QString();
    if (fault == CodeFault::NewerVersion) {
        // The version is the fourth byte: a 9 there gives "version 9 files are not supported by
        // this version". If four bytes cannot be read, the general text below is used.
        uint8_t head[4] = {};
        file.Seek(0);
        if (file.Read(head, 4) == 4)
            return QStringLiteral("version %1 files are not supported by this version")
                .arg(head[3]);
    }
    return QString::fromLatin1(CodeFaultText(fault));
}

bool CTYXApp::ImportDocumentFile(const QString& path, ImportAsk ask)
{
    const QFileInfo info(path);
    auto doc = m_sourceTemplate.CreateNewDocument();
    doc->SetTitle(info.fileName());
    doc->m_strPath = info.absoluteFilePath();
    QString conversion;
    // On failure the document is freed on return, before any frame exists.
    if (!ImportIntoDocument(doc->m_strPath, *doc, conversion, ask))
        return false;
    CChildFrame* frame = m_sourceTemplate.CreateNewFrame(std::move(doc));
    // The title needs the conversion text and is set between creating the frame and its first
    // update, so the two steps of OpenWindow are written out here.
    frame->setWindowTitle(ImportedTitle(info.fileName(), conversion));
    m_sourceTemplate.InitialUpdateFrame(frame, m_pMainFrame.get());
    return true;
}

void CTYXApp::OnFileImport()
{
    const QString path =
        ui::GetOpenFileName(m_pMainFrame.get(), QString::fromLatin1(kImportFilter));
    if (path.isEmpty())
        return;  // Cancel
    ImportDocumentFile(path);
}

void CTYXApp::OnFileOpen()
{
    const QString path = ui::GetOpenFileName(m_pMainFrame.get(), QString::fromLatin1(kOpenFilter));
    if (path.isEmpty())
        return;  // Cancel
    OpenDocumentFile(path);
}

void CTYXApp::OnFileNew()
{
    if (m_bStarting || !m_pMainFrame)
        return;
    const CTYXViewBase* view = m_pMainFrame->ActiveView();
    if (view == nullptr)
        return;
    const CTYXDoc* active = view->GetDocument();

    // The new window gets its own document and its own code read from disk, sharing only the title
    // and path with the active one.
    auto doc = m_decodedTemplate.CreateNewDocument();
    doc->SetTitle(active->GetTitle());
    doc->m_strPath = active->m_strPath;
    // A file that has gone or changed since gives silently nothing.
    try {
        CFile file(NativePath(doc->m_strPath), CFile::modeRead);
        doc->m_pCode = ReadAnyCode(file);
        if (!doc->m_pCode)
            return;
    } catch (const CFileException&) {
        // Caught here, so the command boundary reports nothing; the unfinished document is freed.
        return;
    }
    OpenWindow(m_decodedTemplate, std::move(doc));
}

void CTYXApp::OnAppAbout()
{
    CAboutDialog dialog(m_pMainFrame.get());
    dialog.exec();
}
