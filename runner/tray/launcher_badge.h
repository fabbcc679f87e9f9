#pragma once
// The unread count on the desktop's launcher entry (dock, task manager), through the
// com.canonical.Unity.LauncherEntry signal on the session bus. Nothing when no bus is there.

class LauncherBadge {
public:
    void setCount(int count);
};
