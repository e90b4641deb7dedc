#pragma once
// The application object: start-up, the two kinds of document window, and the commands the
// application itself handles (Open, New, About). Opening decides by a file's first bytes,
// never by its name: an image opens a source window, a TYX file a decoded window.

#include "DocTemplate.h"
#include "ImportImage.h"

#include "codec/CodeFault.h"
#include "platform/File.h"

#include <QObject>
#include <QStringList>

#include <memory>

class CMainFrame;

class CTYXApp : public QObject {
    Q_OBJECT
public:
    CTYXApp();
    ~CTYXApp() override;

    // Creates and shows the main window, then opens the files named in the arguments (the
    // program's arguments without the program name). False if start-up failed.
    bool InitInstance(const QStringList& arguments);

    CMainFrame* GetMainFrame() const { return m_pMainFrame.get(); }
    const QStringList& RecentFiles() const { return m_recentFiles; }

    void OnFileOpen();    // asks for a file and opens it
    void OnFileImport();  // asks for an image and reads it through the import library
    void OnFileNew();     // the active decoded window's file once more, in a new window
    void OnAppAbout();

    // A file that begins like a BMP, a little-endian TIFF or a TYX file: opens it as an
    // image, else as a TYX file, else says "Unsupported file format" (after the reason of a
    // TYX file that could not be read, with its name). Any other file goes to the import
    // library (ImportDocumentFile). A path that cannot be opened throws CFileException (the
    // command boundary reports it).
    bool OpenDocumentFile(const QString& path);
    // Reads any image, BMP and TIFF included, through the import library into a source
    // window, or shows the file's name and the library's reason.
    bool ImportDocumentFile(const QString& path, ImportAsk ask = ImportAsk::Import);

    bool m_bStarting = true;  // New does nothing until start-up is done

    static constexpr const char* kOpenFilter =
        "All Formats |*.*|Image Files |*.bmp;*.tif|TYX Files |*.tyx||";
    static constexpr const char* kImportFilter =
        "Image Files |*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.webp;*.bmp;*.pgm;*.ppm;*.pbm;*.pnm|"
        "All Files |*.*||";

private:
    void LoadStdProfileSettings(int maxFiles);
    void OpenWindow(const CDocTemplate& docTemplate, std::unique_ptr<CTYXDoc> doc);

    CDocTemplate m_sourceTemplate;
    CDocTemplate m_decodedTemplate;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    QStringList m_recentFiles;  // loaded for the framework's sake; the program never adds to it
};

CTYXApp* AfxGetApp();

// Why the code readers refused a file that is a TYX file ("the file ends early", "version 9
// files are not supported by this version"); empty when it is no TYX file at all.
QString CodeRefusalReason(CFile& file,
                          CodeFault fault);  // the one application object, or null before it exists
