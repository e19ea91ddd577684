/*
 * Forwards system-menu items to the host; fails with no host, or no text for a string item.
 */
#include "platform/mfc/menu.h"

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const char* text) {
    if (!host_) return FALSE;
    if (!(flags & MF_SEPARATOR) && !text) return FALSE;
    host_->AppendMenuItem(flags, id, text ? text : "");
    return TRUE;
}
