// Resource and control IDs of the progress window, shared by its dialog template and the code.
#pragma once

#define IDD_PROGRESS_DIALOG 101
#define IDC_PROGRESS_BAR 1001
#define IDC_STATUS_TEXT 1002
#define IDC_CANCEL_BUTTON 1003
