#pragma once

struct WorkerControl;
class DirectoryService;

// The directory worker: sends the queued directory requests on their schedule
// until its control block's stop flag is 1, then writes 0 back and ends.
void DirectoryThreadProc(WorkerControl& control, DirectoryService& directory);
