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
// Asks before overwriting; `chosenFilter`, when given, gets the index of the filter the user
// had chosen (0 the first).
QString GetSaveFileName(QWidget* parent, const QString& mfcFilter, int* chosenFilter = nullptr);
void SetOpenFileHandler(std::function<QString(const QString& filter)> handler);  // tests
void SetSaveFileHandler(std::function<QString(const QString& filter)> handler);  // tests
// Tests: the save dialog's answer with the filter chosen in it.
void SetSaveFileChoiceHandler(
    std::function<QString(const QString& filter, int& chosenFilter)> handler);

// "Name|*.a;*.b|..." -> "Name (*.a *.b);;...", the way QFileDialog wants it.
QString ToQtFilter(const QString& mfcFilter);

void ReportFileException(const CFileException& e);  // AfxMessageBox(e.ErrorText())

// Makes AfxMessageBox show a modal box with caption "TYX" and an OK button.
void InstallMessageBoxSink();

}  // namespace ui
