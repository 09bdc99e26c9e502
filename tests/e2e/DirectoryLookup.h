#pragma once

#include <QString>

// Asks the directory server at server (UDP 18236) where id is, from the
// address from (the reply comes back to its UDP 18231), again every 200 ms
// until the server gives an address or ms have passed: true once it has. A
// test waits so for a program's registration instead of for a fixed time.
bool WaitUntilListed(const QString& server, const QString& id, const QString& from, int ms = 15000);
