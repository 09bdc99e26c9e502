#pragma once

class CChatSocket;
class QWidget;
struct WindowServices;

// The boxes that show security keys: the user's own fingerprint ("My
// Security Key..." in the Help menu) and both fingerprints of a private
// chat ("Verify Key..."), to compare by phone or in person.
void ShowMySecurityKey(const WindowServices& services, QWidget* parent);
void ShowVerifyKey(const WindowServices& services, const CChatSocket* connection, QWidget* parent);
