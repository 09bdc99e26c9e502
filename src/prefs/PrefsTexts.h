#pragma once

#include <QString>

// Every text of the Preferences sheet: caption, tabs, labels, help lines and
// the data-exchange messages shown when a field does not pass.
namespace PrefsText {

inline const QString Caption = QStringLiteral("Preferences");
// The help button of the mail requests page.
inline const QString EmailRequestsInfo =
    QStringLiteral("If you are not using Directory Sevices, or the person you wish\n"
                   "to chat with is not online (a red icon), Parlino can send a\n"
                   "chat request via standard internet email. This is an advanced\n"
                   "feature that requires an email account and access to a SMTP\n"
                   "and POP3 server. If this makes no sense to you, then leave all\n"
                   "of these fields blank.");

// Tabs, in the order of the pages.
inline const QString IdentityTab = QStringLiteral("Identity");
inline const QString ReceiveRequestTab = QStringLiteral("Email Chat Requests");
inline const QString FormatTab = QStringLiteral("Chat");
inline const QString DirectoryTab = QStringLiteral("Directory Services");
inline const QString PreferencesTab = QStringLiteral("Preferences");

// The page of how the program runs on the desktop (tab "Preferences").
inline const QString CloseToTrayLabel =
    QStringLiteral("Keep running in the system tray when the main window is closed");
inline const QString CloseToTrayHelp = QStringLiteral(
    "When the desktop has a system tray, closing the main window leaves Parlino running there, reachable by the "
    "people in your list; a click on its icon brings the window back. Exit in the File menu or in the icon's menu "
    "ends Parlino.");

// Identity page.
inline const QString IdLabel = QStringLiteral("Your Parlino ID:");
inline const QString NickNameLabel = QStringLiteral("Your Nick Name:");
inline const QString SecurityWordLabel = QStringLiteral("Your Security Word:");
// The adjacent literals are joined into one string with nothing between them, so each piece but
// the last must end with its own space. The same holds for the other help texts split over several
// lines.
inline const QString IdHelp = QStringLiteral(
    "Set your Parlino ID to any unique identifier. Most people use their email or IP address.  We strongly "
    "recommend using your email address because it is already unique! Give this ID to others so that they can "
    "contact you with their copy of Parlino.");
inline const QString NickNameHelp = QStringLiteral(
    "This field should be a shortened name that you would like to use to identify yourself during chat sessions.");
// A phrase is allowed, but ApplyPreferences and AskIdentity pass it through SpacesToUnderscores,
// so it is not stored exactly as typed.
inline const QString SecurityWordHelp = QStringLiteral(
    "This field should be a word or phrase that only you know. This word helps directory services identify you "
    "uniquely.");

// Email chat requests page.
inline const QString Pop3AccountLabel = QStringLiteral("Your POP3 Account:");
inline const QString Pop3HostLabel = QStringLiteral("Your POP3 Mail Host:");
inline const QString Pop3PasswordLabel = QStringLiteral("Your POP3 Password:");
inline const QString AutoCheckLabel = QStringLiteral("Check Automatically For Requests Every");
inline const QString SecondsLabel = QStringLiteral("Seconds");
inline const QString SmtpHostLabel = QStringLiteral("Your SMTP Mail Host:");
inline const QString MailNote =
    QStringLiteral("NOTE: Filling in this information is not necessary\nunless \"Directory Services\" is turned off.");
inline const QString Pop3HostHelp = QStringLiteral("The host that receives your mail, for example pop.example.com.");
inline const QString SmtpHostHelp = QStringLiteral("The host that sends your mail, for example smtp.example.com.");
inline const QString MailHostsHelp = QStringLiteral(
    "If you don't not know the name of your POP3 or SMTP host, please contact your ISP or system administrator.");
inline const QString Pop3AccountHelp = QStringLiteral("Your mail account name, for example jsmith.");
inline const QString Pop3PasswordHelp = QStringLiteral("Your account password.");
inline const QString ReceiveGroup = QStringLiteral("Receive Requests");
inline const QString SendGroup = QStringLiteral("Send Requests");
inline const QString SmtpAccountLabel = QStringLiteral("Your SMTP Account:");
inline const QString SmtpPasswordLabel = QStringLiteral("Your SMTP Password:");
inline const QString SmtpAccountHelp = QStringLiteral(
    "Only when your SMTP host asks you to log on, as hosts on port 587 do (smtp.example.com:587); leave it empty "
    "otherwise.");
inline const QString StartTlsLabel = QStringLiteral("Use STARTTLS");
inline const QString StartTlsHelp = QStringLiteral(
    "Encrypt the connection before anything is sent. A host on port 587 is always used so, one on port 465 is "
    "encrypted from the first byte.");
inline const QString RequireTlsLabel = QStringLiteral("Never send a mail password unencrypted");
inline const QString RequireTlsHelp = QStringLiteral(
    "Without this, Parlino asks once for each mail host that offers no encryption before it sends your password "
    "there. It never sends it unencrypted to a host that offered encryption before.");

// Chat page.
inline const QString FormatHeading = QStringLiteral("Chat Format:");
inline const QString ChatColorLabel = QStringLiteral("Chat color:");
inline const QString FontLabel = QStringLiteral("Font:");
inline const QString TabWidthLabel = QStringLiteral("Tab Width:");
inline const QString InchesLabel = QStringLiteral("Inches");
inline const QString SizeLabel = QStringLiteral("Size:");
inline const QString LoggingLabel = QStringLiteral("Log chat sessions (in \"Logs\" folder)");
inline const QString DeleteLogsLabel = QStringLiteral("Delete logs on startup");
inline const QString FontHelp = QStringLiteral("This will set the font and the size of the chat in the chat windows.");
// A face this system does not have: %1 the face, %2 the one shown instead.
inline const QString FontMissing = QStringLiteral("\"%1\" is not on this computer; chat text is shown in \"%2\".");
inline const QString TabWidthHelp = QStringLiteral(
    "This will set the width of a tab character in the chat windows. Use this option to increase the space between "
    "the nick names and the chat. ");
inline const QString ChatColorHelp = QStringLiteral("This will set the color of your chat in the chat windows.");

// Directory page.
inline const QString ShowMeLabel = QStringLiteral("Show Me To Others");
inline const QString UseDirectoryLabel = QStringLiteral("Use Parlino Directory Services");
inline const QString DirectoryHostLabel = QStringLiteral("Your Parlino Directory Services Host:");
inline const QString IpLabel = QStringLiteral("IP:");
inline const QString PortLabel = QStringLiteral("Port:");
inline const QString DefaultsButton = QStringLiteral("Defaults");
inline const QString UseDirectoryHelp = QStringLiteral(
    "If this is checked, Parlino will use directory services to determine whether the people in the current list "
    "are currently online and running Parlino. If this is unchecked, Parlino will not attempt to use directory "
    "services.");
inline const QString ShowMeHelp = QStringLiteral(
    "If this is checked, Parlino will make you visible to other people currently online and running Parlino.");
inline const QString PortMappingLabel = QStringLiteral("Ask My Router To Forward Parlino's Ports (UPnP, NAT-PMP)");
inline const QString PortMappingHelp = QStringLiteral(
    "If this is checked, Parlino asks your home router to forward its ports to this computer while it runs, so "
    "that people outside your network can reach you. If this is unchecked, Parlino asks your router nothing.");
inline const QString DirectoryHostHelp = QStringLiteral(
    "This field contains the IP address of the machine running the Parlino directory services server. You should "
    "not alter this field unless instructed to by Tavrin Systems or your system administrator.");

// Data exchange: a field whose text does not pass.
inline const QString NotInteger = QStringLiteral("Please enter an integer.");
// Given by CheckPositiveInteger, where a leading minus also fails. A 0 is read as a number, so it
// is the bounds that decide about it.
inline const QString NotPositiveInteger = QStringLiteral("Please enter a positive integer.");
// CheckNumber reads in the C locale, so "1,5" ends here while "1.5" passes on to the bounds.
inline const QString NotNumber = QStringLiteral("Please enter a number.");
// %1 is the lower bound and %2 the upper, both inclusive: the directory port's message reads
// "between 100 and 65535".
inline const QString IntegerOutOfRange = QStringLiteral("Please enter an integer between %1 and %2.");
// The bounds are filled in through FloatText, which drops trailing zeros: 4.0 appears as "4".
inline const QString NumberOutOfRange = QStringLiteral("Please enter a number between %1 and %2.");

}  // namespace PrefsText
