<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>CommandLine</name>
    <message>
        <source>Shows the link of the LiFi adapter in the tray and lets you join and leave its networks.</source>
        <translation>Affiche la connexion de l’adaptateur LiFi dans la zone de notification et permet de rejoindre ou de quitter ses réseaux.</translation>
    </message>
    <message>
        <source>Shows this help and ends.</source>
        <translation>Affiche cette aide et quitte.</translation>
    </message>
    <message>
        <source>Shows the version of LiFi Menu and ends.</source>
        <translation>Affiche la version de LiFi Menu et quitte.</translation>
    </message>
    <message>
        <source>LiFi Menu takes no arguments, but was given &quot;%1&quot;.</source>
        <translation>LiFi Menu n’accepte aucun argument, mais a reçu «&#xa0;%1&#xa0;».</translation>
    </message>
    <message>
        <source>Run &quot;lifi-menu --help&quot; to see the options.</source>
        <translation>Lancez «&#xa0;lifi-menu --help&#xa0;» pour voir les options.</translation>
    </message>
</context>
<context>
    <name>DisconnectWindow</name>
    <message>
        <source>Disconnect LiFi network</source>
        <extracomment>Title of the window that asks whether to leave the joined network.</extracomment>
        <translation>Déconnexion du réseau LiFi</translation>
    </message>
    <message>
        <source>Cancel</source>
        <extracomment>Button: keeps the link.</extracomment>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>&amp;Disconnect</source>
        <extracomment>Button: leaves the network.</extracomment>
        <translation>Se &amp;déconnecter</translation>
    </message>
    <message>
        <source>Do you want to disconnect the LiFi network %1 ?</source>
        <extracomment>Asked when the user clicks the joined network. %1 is the name of the network.</extracomment>
        <translation>Voulez-vous vous déconnecter du réseau LiFi «&#xa0;%1&#xa0;»&#x202f;?</translation>
    </message>
</context>
<context>
    <name>ErrorWindow</name>
    <message>
        <source>The LiFi tool cannot be started, so LiFi Menu can neither show nor change the LiFi link.

The tool was looked for at:
%1

Install the LiFi tool there, then start LiFi Menu again. LiFi Menu quits when you close this message.</source>
        <extracomment>Shown when the LiFi tool cannot be started. %1 is the path where it was looked for; it stands alone on its line.</extracomment>
        <translation>L’outil LiFi ne peut pas être lancé&#xa0;: LiFi Menu ne peut donc ni afficher ni modifier la connexion LiFi.

LiFi Menu a cherché l’outil à cet emplacement&#xa0;:
%1

Installez-y l’outil LiFi, puis relancez LiFi Menu. LiFi Menu s’arrête dès que vous fermez ce message.</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <extracomment>Button: closes the message and ends the program.</extracomment>
        <translation>&amp;Quitter</translation>
    </message>
</context>
<context>
    <name>LiFiStates</name>
    <message>
        <source>LiFi : On</source>
        <extracomment>Menu header and tray tooltip: a LiFi network is joined.</extracomment>
        <translation>LiFi&#xa0;: connecté</translation>
    </message>
    <message>
        <source>LiFi : Off</source>
        <extracomment>Menu header and tray tooltip: no LiFi network is joined.</extracomment>
        <translation>LiFi&#xa0;: déconnecté</translation>
    </message>
    <message>
        <source>LiFi : Connection in progress</source>
        <extracomment>Menu header and tray tooltip: a LiFi network is being joined.</extracomment>
        <translation>LiFi&#xa0;: connexion en cours</translation>
    </message>
    <message>
        <source>LiFi : No adapter</source>
        <extracomment>Menu header and tray tooltip: the tool finds no LiFi adapter.</extracomment>
        <translation>LiFi&#xa0;: aucun adaptateur</translation>
    </message>
</context>
<context>
    <name>LiFiView</name>
    <message>
        <source>excellent</source>
        <comment>signal strength</comment>
        <translation>excellent</translation>
    </message>
    <message>
        <source>good</source>
        <comment>signal strength</comment>
        <translation>bon</translation>
    </message>
    <message>
        <source>fair</source>
        <comment>signal strength</comment>
        <translation>moyen</translation>
    </message>
    <message>
        <source>weak</source>
        <comment>signal strength</comment>
        <translation>faible</translation>
    </message>
    <message>
        <source>very weak</source>
        <comment>signal strength</comment>
        <translation>très faible</translation>
    </message>
    <message>
        <source>Open network, signal %1, connected</source>
        <translation>Réseau ouvert, signal&#xa0;: %1, connecté</translation>
    </message>
    <message>
        <source>Open network, signal %1, cannot be joined</source>
        <translation>Réseau ouvert, signal&#xa0;: %1, impossible à rejoindre</translation>
    </message>
    <message>
        <source>Protected network, signal %1, cannot be joined</source>
        <translation>Réseau protégé, signal&#xa0;: %1, impossible à rejoindre</translation>
    </message>
    <message>
        <source>Protected network, signal %1, connected</source>
        <translation>Réseau protégé, signal&#xa0;: %1, connecté</translation>
    </message>
    <message>
        <source>Open network, signal %1</source>
        <translation>Réseau ouvert, signal&#xa0;: %1</translation>
    </message>
    <message>
        <source>Protected network, signal %1</source>
        <translation>Réseau protégé, signal&#xa0;: %1</translation>
    </message>
    <message>
        <source>Open network, signal %1, chosen</source>
        <translation>Réseau ouvert, signal&#xa0;: %1, choisi</translation>
    </message>
    <message>
        <source>Protected network, signal %1, chosen</source>
        <translation>Réseau protégé, signal&#xa0;: %1, choisi</translation>
    </message>
    <message>
        <source>%1, open network, signal %2, connected</source>
        <translation>%1, réseau ouvert, signal&#xa0;: %2, connecté</translation>
    </message>
    <message>
        <source>%1, protected network, signal %2, connected</source>
        <translation>%1, réseau protégé, signal&#xa0;: %2, connecté</translation>
    </message>
    <message>
        <source>%1, open network, signal %2, chosen</source>
        <translation>%1, réseau ouvert, signal&#xa0;: %2, choisi</translation>
    </message>
    <message>
        <source>%1, protected network, signal %2, chosen</source>
        <translation>%1, réseau protégé, signal&#xa0;: %2, choisi</translation>
    </message>
    <message>
        <source>%1, open network, signal %2, cannot be joined</source>
        <translation>%1, réseau ouvert, signal&#xa0;: %2, impossible à rejoindre</translation>
    </message>
    <message>
        <source>%1, protected network, signal %2, cannot be joined</source>
        <translation>%1, réseau protégé, signal&#xa0;: %2, impossible à rejoindre</translation>
    </message>
    <message>
        <source>%1, open network, signal %2</source>
        <translation>%1, réseau ouvert, signal&#xa0;: %2</translation>
    </message>
    <message>
        <source>%1, protected network, signal %2</source>
        <translation>%1, réseau protégé, signal&#xa0;: %2</translation>
    </message>
</context>
<context>
    <name>LinkNotifications</name>
    <message>
        <source>Connected to %1</source>
        <extracomment>Notification title: a join the user asked for worked. %1 is the name of the network.</extracomment>
        <translation>Connecté à «&#xa0;%1&#xa0;»</translation>
    </message>
    <message>
        <source>The LiFi link is up.</source>
        <extracomment>Notification text under &quot;Connected to %1&quot;.</extracomment>
        <translation>La liaison LiFi est établie.</translation>
    </message>
    <message>
        <source>The password was not accepted. Choose the network in the menu to enter it again.</source>
        <extracomment>Notification text under &quot;Could not connect to %1&quot;: the password kept failing and has been forgotten; clicking the network asks for it again.</extracomment>
        <translation>Le mot de passe n’a pas été accepté. Choisissez le réseau dans le menu pour le saisir de nouveau.</translation>
    </message>
    <message>
        <source>The network did not answer. It may be out of reach.</source>
        <extracomment>Notification text under &quot;Could not connect to %1&quot;: no link came within 30 seconds.</extracomment>
        <translation>Le réseau n’a pas répondu. Il est peut-être hors de portée.</translation>
    </message>
    <message>
        <source>Could not connect to %1</source>
        <extracomment>Notification title: a join failed. %1 is the name of the network.</extracomment>
        <translation>Impossible de se connecter à «&#xa0;%1&#xa0;»</translation>
    </message>
    <message>
        <source>LiFi disconnected</source>
        <extracomment>Notification title: the link went down by itself, the network&apos;s name unknown.</extracomment>
        <translation>LiFi déconnecté</translation>
    </message>
    <message>
        <source>Disconnected from %1</source>
        <extracomment>Notification title: the link went down without the user asking. %1 is the name of the network.</extracomment>
        <translation>Déconnecté de «&#xa0;%1&#xa0;»</translation>
    </message>
    <message>
        <source>The LiFi link went down. The network may be out of reach.</source>
        <extracomment>Notification text under &quot;Disconnected from %1&quot;.</extracomment>
        <translation>La liaison LiFi a été perdue. Le réseau est peut-être hors de portée.</translation>
    </message>
    <message>
        <source>The password of %1 was not kept</source>
        <extracomment>Notification title: the keychain refused to keep a network&apos;s password. %1 is the name of the network.</extracomment>
        <translation>Le mot de passe de «&#xa0;%1&#xa0;» n’a pas été mémorisé</translation>
    </message>
    <message>
        <source>The keychain did not keep it. You will be asked for it again next time.</source>
        <extracomment>Notification text under &quot;The password of %1 was not kept&quot;.</extracomment>
        <translation>Le trousseau ne l’a pas gardé. Il vous sera redemandé la prochaine fois.</translation>
    </message>
    <message>
        <source>The keychain did not keep it (%1). You will be asked for it again next time.</source>
        <extracomment>Notification text under &quot;The password of %1 was not kept&quot;. %1 is the keychain&apos;s own reason, as it gives it (often in English).</extracomment>
        <translation>Le trousseau ne l’a pas gardé (%1). Il vous sera redemandé la prochaine fois.</translation>
    </message>
</context>
<context>
    <name>MainInterface</name>
    <message>
        <source>Disconnect</source>
        <extracomment>Menu item: leaves the LiFi network that is joined.</extracomment>
        <translation>Se déconnecter</translation>
    </message>
    <message>
        <source>Quit LiFi Menu</source>
        <extracomment>Menu item: ends the program. &quot;LiFi Menu&quot; is the program&apos;s name.</extracomment>
        <translation>Quitter LiFi Menu</translation>
    </message>
</context>
<context>
    <name>PassWordWindow</name>
    <message>
        <source>Join LiFi network</source>
        <extracomment>Title of the window that asks for a network&apos;s password.</extracomment>
        <translation>Connexion à un réseau LiFi</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Mot de passe&#xa0;:</translation>
    </message>
    <message>
        <source>&amp;Show password</source>
        <translation>&amp;Afficher le mot de passe</translation>
    </message>
    <message>
        <source>&amp;Remember this password</source>
        <extracomment>Check box: keeps the password in the system keychain.</extracomment>
        <translation>&amp;Mémoriser ce mot de passe</translation>
    </message>
    <message>
        <source>Cancel</source>
        <extracomment>Button: gives up joining the network.</extracomment>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>&amp;Join</source>
        <extracomment>Button: joins the network with the password typed.</extracomment>
        <translation>&amp;Rejoindre</translation>
    </message>
    <message>
        <source>The network (%1) requires a password.</source>
        <extracomment>The password prompt&apos;s first line. %1 is the name of the network.</extracomment>
        <translation>Le réseau «&#xa0;%1&#xa0;» nécessite un mot de passe.</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Mot de passe</translation>
    </message>
    <message>
        <source>Show the password</source>
        <translation>Afficher le mot de passe</translation>
    </message>
    <message>
        <source>Remember this password</source>
        <translation>Mémoriser ce mot de passe</translation>
    </message>
    <message>
        <source>This desktop has no keychain to keep passwords in: you will be asked for this one again next time.</source>
        <extracomment>Under the greyed &quot;Remember this password&quot; box, where the desktop has no keychain.</extracomment>
        <translation>Ce bureau n’a pas de trousseau où garder les mots de passe&#xa0;: celui-ci vous sera redemandé la prochaine fois.</translation>
    </message>
</context>
<context>
    <name>StatusView</name>
    <message>
        <source>LiFi : Off</source>
        <extracomment>Menu header before the first state is known: no LiFi network is joined.</extracomment>
        <translation>LiFi&#xa0;: déconnecté</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>LiFi Menu needs a graphical session (no display found).</source>
        <translation>LiFi Menu a besoin d’une session graphique (aucun affichage trouvé).</translation>
    </message>
</context>
</TS>
