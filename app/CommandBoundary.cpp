/*
 * Calls the command and turns a file exception or a failed allocation into a message and a false
 * result.
 */
#include "CommandBoundary.h"

#include "UiSeam.h"
#include "platform/MessageBox.h"

#include <new>

bool RunCommand(const std::function<void()>& command)
{
    try {
        command();
        return true;
    } catch (const CFileException& e) {
        ui::ReportFileException(e);
    } catch (const std::bad_alloc&) {
        AfxMessageBox("Out of memory.", MB_OK);
    }
    return false;
}
