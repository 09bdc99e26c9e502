#include "chat/ChatSocket.h"

CChatSocket::CChatSocket(QObject* parent) : QObject(parent) {}

CChatSocket::~CChatSocket() = default;
