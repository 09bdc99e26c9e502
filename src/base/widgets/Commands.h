#pragma once

// Command ids of the main window's menus, toolbar and keys. Every QAction
// carries its id as data, so tests and the views find actions by id.
namespace Cmd {
enum Id : int {
    AddPerson = 32771,
    Chat = 32773,
    DeletePerson = 32774,
    StopChatting = 32776,
    IconView = 32778,       // list mode 0
    ListViewMode = 32781,   // list mode 3
    SmallIconView = 32782,  // list mode 2
    DetailsView = 32783,    // list mode 1, the toolbar's "List View"
    Preferences = 32784,
    EditPerson = 32785,
    ChatWith = 32796,
    MoveToPrivateChat = 32797,
    SoundDefault = 32809,
    SoundNote = 32810,
    SoundHey = 32811,
    SoundStop = 32812,
    SoundWhat = 32813,
    SetChatColor = 32814,
    SendFile = 32815,
    AutoCheckRequests = 32817,
    CheckRequestNow = 32818,
    OnlineHelp = 32819,
    SendAlert = 32820,
    DoNotDisturb = 32823,
    Sounds = 32824,
    // Our own additions: the security key commands.
    MySecurityKey = 32840,
    VerifyKey = 32841,
    DesktopNotifications = 32900,  // View: the desktop's notifications on or off
    History = 32901,               // View: the logged conversations
    NewList = 57600,
    OpenList = 57601,
    SaveList = 57603,
    SaveListAs = 57604,
    RecentFile1 = 57616,  // .. RecentFile1 + 3
    Exit = 57665,
    Undo = 57643,
    Cut = 57635,
    Copy = 57634,
    Paste = 57637,
    About = 57664,
    ToggleToolbar = 59392,
    ToggleStatusBar = 59393,
    NextPane = 57680,
    PreviousPane = 57681,
};
}  // namespace Cmd
