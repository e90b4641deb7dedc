#pragma once
// The windows a test cannot click: file dialogs and message boxes. The program shows real
// dialogs; tests hand in paths and record texts instead.

#include "platform/File.h"

#include <QString>
#include <functional>

class QWidget;

namespace ui {

// Filters come in the form "Name|*.a;*.b|Other|*.c||" and are turned into Qt's form here.
QString GetOpenFileName(QWidget* parent, const QString& mfcFilter);  // empty on Cancel
QString GetSaveFileName(QWidget* parent, const QString& mfcFilter);  // asks before overwriting
void SetOpenFileHandler(std::function<QString(const QString& filter)> handler);  // tests
void SetSaveFileHandler(std::function<QString(const QString& filter)> handler);  // tests

// "Name|*.a;*.b|..." -> "Name (*.a *.b);;...", the way QFileDialog wants it.
QString ToQtFilter(const QString& mfcFilter);

void ReportFileException(const CFileException& e);  // AfxMessageBox(e.ErrorText())

// Makes AfxMessageBox show a modal box with caption "TYX" and an OK button.
void InstallMessageBoxSink();

}  // namespace ui
