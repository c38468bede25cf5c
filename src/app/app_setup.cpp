#include "app_setup.h"

#include "attachment_images.h"
#include "chat_screen_parts.h"
#include "diagnostics.h"
#include "fresh_pictures.h"
#include "icon_provider.h"
#include "network_image_cache.h"
#include "package_signature.h"
#include "picture_preview_provider.h"
#include "quick_dialog_texts.h"
#include "theme.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlError>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTranslator>
#include <QtGui/qtgui-config.h>
#if QT_CONFIG(opengl)
#include <QOpenGLContext>
#endif

#include <memory>

Q_LOGGING_CATEGORY(lcPictures, "qyv.pictures", QtWarningMsg)

namespace AppSetup {

void configureApplication(QGuiApplication &app)
{
    QGuiApplication::setApplicationName(QStringLiteral("Qyv_Tamblor"));
    QGuiApplication::setOrganizationName(QStringLiteral("Qyv_Tamblor"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Qyv_Tamblor Trial"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Text drawn as the system's font rasteriser draws it: crisper small
    // Chinese text than scalable distance fields, and no distance-field glyph
    // atlas to build (less memory and processor time at start). No view
    // scales its text.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    // The scene graph packs small pictures (here: the icons) into one
    // texture sized to the window, 1024 by 1024 for this one: 4 MiB, held
    // in the process by software renderers, for a few dozen icons of at
    // most 48 pixels. A quarter of that holds them all; a picture that does
    // not fit gets a texture of its own. Read when the first window's scene
    // graph starts; a value the user set is kept.
    for (const char *side : {"QSG_ATLAS_WIDTH", "QSG_ATLAS_HEIGHT"}) {
        if (!qEnvironmentVariableIsSet(side))
            qputenv(side, "512");
    }

    // Without an explicit list, Chinese under an English locale picks
    // Japanese glyph shapes.
    QFont font = app.font();
    font.setFamilies(Theme::fontFamilies());
    app.setFont(font);

    installQtTranslations();
}

namespace {

bool installTranslation(const QLocale &locale, const QString &catalogue, const QString &folder)
{
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    if (!translator->load(locale, catalogue, QStringLiteral("_"), folder)
        || !QCoreApplication::installTranslator(translator.get()))
        return false;
    translator.release(); // the application object owns it
    return true;
}

} // namespace

QStringList installQtTranslations()
{
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    // Dates, numbers and sizes that Qt's views write by the default locale
    // (the file dialog's dates) read as on a Chinese desktop too, whatever
    // the system's locale.
    QLocale::setDefault(chinese);
    // Searched after the catalogues installed below.
    QCoreApplication::installTranslator(new QuickDialogTexts(QCoreApplication::instance()));
    const QString deployed = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"));
    // The Windows deployment tool merges the modules the program uses into
    // one "qt_<language>" file.
    if (installTranslation(chinese, QStringLiteral("qt"), deployed))
        return {QStringLiteral("qt")};
    // qtbase: standard buttons and Qt's own messages; qtdeclarative: Qt Quick
    // Controls and Qt Quick Dialogs (the file dialog).
    const QString installedQt = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QStringList installed;
    for (const QString &catalogue : {QStringLiteral("qtbase"), QStringLiteral("qtdeclarative")}) {
        if (installTranslation(chinese, catalogue, deployed) || installTranslation(chinese, catalogue, installedQt))
            installed.append(catalogue);
    }
    return installed;
}

void configureEngine(QQmlEngine &engine, const NetworkImageLimits &imageLimits)
{
    // A network picture that fails to load shows its error box (in the
    // bubble and in the viewer); Qt's Image also prints the failure as a
    // warning, which is no fault of the views. Every other warning is
    // printed as the engine would.
    engine.setOutputWarningsToStandardError(false);
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [](const QList<QQmlError> &warnings) {
        for (const QQmlError &warning : warnings) {
            // Qt's load failures name the picture's address, or tell only
            // that the transfer was ended at its limit ("Operation canceled").
            const QString file = warning.url().fileName();
            const bool pictureLoadFailure =
                (file == QLatin1String("NetworkPicture.qml") || file == QLatin1String("PictureViewer.qml"))
                && warning.description().contains(QLatin1String("QQuickImage"));
            if (pictureLoadFailure)
                qCDebug(lcPictures).noquote() << warning.toString();
            else
                QMessageLogger(nullptr, 0, nullptr, "qml").warning().noquote() << warning.toString();
        }
    });

    // The modules are compiled into the program; without this they are found
    // only while the binary sits in its build folder.
    engine.addImportPath(QStringLiteral("qrc:/"));

    // The views' icons (image://icons/<name>).
    engine.addImageProvider(QLatin1String(IconProvider::kProviderId), new IconProvider);
    // Kept pictures at the size a bubble shows them
    // (image://previews/<path>).
    engine.addImageProvider(QLatin1String(PicturePreviewProvider::kProviderId), new PicturePreviewProvider);
    // Pictures just fetched, until the history has kept them
    // (image://fresh/<id>).
    engine.addImageProvider(QLatin1String(FreshPictureProvider::kProviderId), new FreshPictureProvider);
    // The reference images of the composer and the messages
    // (image://attachments/<id>).
    engine.addImageProvider(QLatin1String(AttachmentImages::kProviderId), new AttachmentImageProvider);

    // Network pictures share one on-disk cache. The engine does not own its
    // factory; it goes when the engine is destroyed.
    auto *factory = new NetworkImageFactory(NetworkImageCache::defaultDirectory(),
                                            NetworkImageFactory::kDefaultMaximumCacheSize, imageLimits);
    engine.setNetworkAccessManagerFactory(factory);
    QObject::connect(&engine, &QObject::destroyed, [factory] { delete factory; });
}

namespace {

// Qt Quick picks its render loop by whether OpenGL may render on a thread
// of its own. On X11 the answer comes from making and dropping a whole GLX
// context: with a software rasteriser (a virtual machine, a remote desktop)
// that is the costliest step of the start. The answer is kept, so asking
// here spares the window's creation the wait. Other graphics APIs (Direct3D
// on Windows) do not ask, and neither does this.
void askRendererCapabilities()
{
#if QT_CONFIG(opengl)
    if (QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL)
        (void)QOpenGLContext::supportsThreadedOpenGL();
#endif
}

} // namespace

void loadWindow(QQmlApplicationEngine &engine, const QUrl &url, const QUrl &modulesUrl)
{
    // The modules are taken while this thread waits and serves the loader;
    // a file that cannot be loaded leaves the engine's own load to report.
    {
        QQmlComponent modules(&engine, modulesUrl);
    }
    // The window's files and the files they name compile on the loader
    // thread from here on; the engine's own load finds them in its type
    // cache and waits only for what is not done yet.
    QQmlComponent compiling(&engine, url, QQmlComponent::Asynchronous);
    askRendererCapabilities();
    engine.load(url);
}

void loadMainWindow(QQmlApplicationEngine &engine, ChatScreenParts &chat, QObject *updates)
{
    chat.fetchPicturesThrough(engine);
    QVariantMap properties = chat.chatProperty();
    properties.insert(QStringLiteral("updates"), QVariant::fromValue(updates));
    engine.setInitialProperties(properties);
    loadWindow(engine, QUrl(QStringLiteral("qrc:/Qyv/App/qml/Main.qml")),
               QUrl(QStringLiteral("qrc:/Qyv/App/qml/StartModules.qml")));
}

UpdateSettings updateSettingsFrom(const QStringList &arguments)
{
    UpdateSettings settings;
    QCommandLineParser parser;
    const QCommandLineOption manifest(QStringLiteral("manifest-url"),
                                      QStringLiteral("Read the version manifest from URL (http or https)."),
                                      QStringLiteral("URL"));
    const QCommandLineOption publicKey(QStringLiteral("update-public-key"),
                                       QStringLiteral("Trust update packages signed by this Ed25519 public key "
                                                      "(Base64, 32 bytes) instead of the built-in keys; repeatable."),
                                       QStringLiteral("BASE64"));
    parser.addOption(manifest);
    parser.addOption(publicKey);
    // Unknown arguments are not an error here: the program takes no others,
    // and Qt's own have been taken out before.
    (void)parser.parse(arguments);
    if (parser.isSet(manifest)) {
        const QString value = parser.value(manifest);
        const QUrl url(value, QUrl::StrictMode);
        if (UpdateService::isAcceptedAddress(url))
            settings.manifestUrl = url;
        else
            Diagnostics::writeLine(stderr, QStringLiteral("--manifest-url needs an http or https address: ") + value);
    }
    if (parser.isSet(publicKey)) {
        // Given keys replace the built-in ones, also when none of them is
        // usable: then no package verifies.
        settings.trustedPublicKeys.clear();
        for (const QString &value : parser.values(publicKey)) {
            if (PackageSignature::isPublicKey(value.toStdString()))
                settings.trustedPublicKeys.append(value.trimmed());
            else
                Diagnostics::writeLine(stderr,
                                       QStringLiteral("--update-public-key needs the Base64 of a 32-byte key: ") + value);
        }
    }
    return settings;
}

} // namespace AppSetup
