#pragma once
// The commands of the program, with the numbers the menu, toolbar and views agree on.

enum CommandId : int {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE_AS = 57604,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_ITERATION = 103,
    ID_PREV_ITERATION = 104,
    ID_START_STOP = 105,
    ID_OPTIONS_SETTINGS = 32772,
    ID_SHOW_PARTITION = 32773,   // range blocks over the picture; a click shows a block's map
    ID_SHOW_DIFFERENCE = 32774,  // a source view after a run: original minus decoded
    ID_FILE_IMPORT = 32775,
    // The plane of a colour picture that the partition and the difference show.
    ID_PLANE_Y = 32776,
    ID_PLANE_CB = 32777,
    ID_PLANE_CR = 32778,
    ID_WINDOW_ARRANGE = 57649,
    ID_WINDOW_CASCADE = 57650,
    ID_WINDOW_TILE_HORZ = 57651,
};

// What an update handler answers for one command: may it run, is it shown pressed.
struct CCmdUI {
    bool bEnabled = false;
    bool bChecked = false;
};
