/*
 * Routes each request for a file name either to a handler set beforehand or to Qt's own dialog,
 * and turns message texts into modal boxes. The handlers are file-level variables, tested on each
 * call, so a handler has to be set before the request it is meant to answer. Messages travel
 * separately: the sink shows a text at once on the application's thread and queues it from any
 * other.
 */
#include "UiSeam.h"

#include "MainFrame.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace ui {

namespace {

std::function<QString(const QString&)> g_openHandler;
std::function<QString(const QString&)> g_saveHandler;
std::function<QString(const QString&, int&)> g_saveChoiceHandler;

}  // namespace

QString ToQtFilter(const QString& mfcFilter)
{
    // "Name|*.a;*.b|Other|*.c||" splits into Name, *.a;*.b, Other, *.c and two empty parts. The
    // empty name at index 4 stops the loop, and the result is "Name (*.a *.A *.b *.B);;Other (*.c
    // *.C)".
    const QStringList parts = mfcFilter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        if (name.isEmpty())
            break;  // "||" ends the list
        // A name may carry its own "(*.x)"; the patterns are listed again below.
        name.remove(QRegularExpression(QStringLiteral("\\s*\\([^()]*\\)$")));
        QStringList patterns;
        for (const QString& raw : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString pattern = raw.trimmed();
            if (pattern == QLatin1String("*.*")) {
                patterns << QStringLiteral("*");  // also files without a dot
                continue;
            }
            patterns << pattern;
            // Files from other systems often carry upper-case extensions.
            if (pattern.toUpper() != pattern)
                patterns << pattern.toUpper();
        }
        // The two-argument arg() fills both places in one pass, so a "%2" inside a name stays as
        // text.
        filters << QStringLiteral("%1 (%2)").arg(name, patterns.join(QLatin1Char(' ')));
    }
    return filters.join(QStringLiteral(";;"));
}

QString GetOpenFileName(QWidget* parent, const QString& mfcFilter)
{
    if (g_openHandler)
        return g_openHandler(mfcFilter);
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Open"), QString(),
                                        ToQtFilter(mfcFilter));
}

QString GetSaveFileName(QWidget* parent, const QString& mfcFilter, int* chosenFilter)
{
    // Stays 0, the first filter, when the plain save handler answers, since that handler reports
    // no choice.
    int chosen = 0;
    QString path;
    if (g_saveChoiceHandler) {
        path = g_saveChoiceHandler(mfcFilter, chosen);
    } else if (g_saveHandler) {
        path = g_saveHandler(mfcFilter);
    } else {
        // No default suffix: a name typed without an extension is used as typed.
        const QString filters = ToQtFilter(mfcFilter);
        QString selected;
        path = QFileDialog::getSaveFileName(parent, QStringLiteral("Save As"), QString(), filters,
                                            &selected);
        // ToQtFilter keeps the order of the list, so the position here is also the index in
        // mfcFilter. A selection that is not found gives -1, which becomes 0.
        chosen = std::max<int>(0, int(filters.split(QStringLiteral(";;")).indexOf(selected)));
    }
    if (chosenFilter)
        *chosenFilter = chosen;
    return path;
}

void SetOpenFileHandler(std::function<QString(const QString& filter)> handler)
{
    // An empty function brings the real dialog back, because GetOpenFileName tests the handler
    // before calling it.
    g_openHandler = std::move(handler);
}

void SetSaveFileHandler(std::function<QString(const QString& filter)> handler)
{
    g_saveHandler = std::move(handler);
}

void SetSaveFileChoiceHandler(
    std::function<QString(const QString& filter, int& chosenFilter)> handler)
{
    g_saveChoiceHandler = std::move(handler);
}

void ReportFileException(const CFileException& e)
{
    AfxMessageBox(e.ErrorText(), MB_OK);
}

namespace {

void ShowMessageBox(const QString& text)
{
    // A box over an open modal dialog takes that dialog as parent; the main frame serves only when
    // there is none.
    QWidget* parent = QApplication::activeModalWidget();
    if (parent == nullptr)
        parent = AfxGetMainFrame();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("TYX"), text, QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace

void InstallMessageBoxSink()
{
    SetMessageSink([](const std::string& text) {
        // The text is copied here because the queued lambda may run after the caller's string is
        // gone.
        const QString message = QString::fromStdString(text);
        if (QThread::currentThread() == qApp->thread()) {
            ShowMessageBox(message);
            return;
        }
        // Another thread never blocks on a box: the window thread may be waiting for it.
        QMetaObject::invokeMethod(
            qApp, [message] { ShowMessageBox(message); }, Qt::QueuedConnection);
    });
}

}  // namespace ui
