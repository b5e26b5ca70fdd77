// The Ukrainian catalog. Every format keeps the English placeholders in the
// same order; a few technical labels stay in English on purpose.
#include <map>
#include <string>

#include "translations/language.hpp"
#include "translations/sync_example.hpp"

namespace velkor::translations {

namespace {

// The root command and Sync both use this one-line summary ("synchronizing data between
// S3-compatible storages and local paths"), so one edit changes both help screens. Root.Long and
// Sync.Long stay empty in this catalog, so this line is the only description either command
// carries.
constexpr char kSyncShort[] =
    "Синхронізація даних між S3-сумісними сховищами та локальними шляхами";
// Help for --parallel ("number of parallel workers"), used by both the Sync and PlanVerify
// entries. The loanword воркер matches the "воркер %v" tags in the console task lines, so the flag
// help and the runtime output use the same term.
constexpr char kParallel[] = "Кількість паралельних воркерів";
// Marks --run-id as required for PlanInspect, PlanListObjects and PlanVerify. Sync has its own
// inline text instead, saying the identifier is generated automatically when omitted, so this
// constant must not be wired into Sync.
constexpr char kRunIDRequired[] = "Ідентифікатор запуску (обов'язковий)";
constexpr char kDestination[] = "Місце призначення (локальний шлях або s3://bucket/prefix)";
// Help for --rps (requests per second). The parenthetical says a value of 0 switches the limit
// off; Sync and PlanVerify both point here, so the two commands describe zero the same way.
constexpr char kRPS[] = "Запитів на секунду (0 вимикає обмеження)";
// Help for --read-bps (bytes read per second), with the same note that 0 disables the limit. It is
// shared by Sync and PlanVerify, unlike --max-inflight, whose two texts differ (uploads for Sync,
// reads for PlanVerify) and so are written inline.
constexpr char kReadBPS[] = "Байтів читання на секунду (0 вимикає обмеження)";
// Help for --state-driver ("state store driver"), the most widely shared text here. Sync,
// PlanList, PlanInspect, PlanListObjects and PlanVerify all reference it, so one edit reaches five
// help screens.
constexpr char kStateDriver[] = "Драйвер сховища стану";
// Help for --state-path ("path to the state database file"), used by the same five commands as
// kStateDriver. Every SyncExample command passes ./tmp/state.db to this flag.
constexpr char kStatePath[] = "Шлях до файлу бази даних стану";
// Help for --logs-dir ("directory where observation logs will be written"). Only Sync and
// PlanVerify list it; the plan listing and inspection commands take no logs flag in this catalog.
constexpr char kLogsDir[] = "Каталог, куди записуватимуться журнали спостереження";
// Help for --ui ("enable detailed console logging") in Sync and PlanVerify. PlanVerify also lists
// --silent and --brief with inline texts, which are not shared because Sync has no such flags.
constexpr char kUI[] = "Увімкнути докладне журналювання в консолі";
// First of seven destination-side S3 texts (endpoint, access key, secret key, session token,
// region, TLS, keep-alive). Sync and PlanVerify list them in the same order. The matching source-*
// texts are inline because only Sync takes source flags.
constexpr char kDestEndpoint[] = "API-адреса місця призначення S3";
// Help for --destination-access-key. Its source counterpart in Sync differs only in saying джерела
// (source) instead of місця призначення (destination), so the two read as a pair.
constexpr char kDestAccessKey[] = "Ключ доступу місця призначення S3";
// Help for --destination-secret-key, shared by Sync and PlanVerify. The SyncExample commands pass
// the literal SECRET_KEY to this flag.
constexpr char kDestSecretKey[] = "Секретний ключ місця призначення S3";
// Help for --destination-session-token. None of the three SyncExample commands sets a session
// token, so this flag appears only in the flag list.
constexpr char kDestSessionToken[] = "Токен сесії місця призначення S3";
// Help for --destination-region. In SyncExample only the AWS source sets a region (--source-region
// us-east-1); the localhost destination is given none.
constexpr char kDestRegion[] = "Регіон місця призначення S3";
// Help for --destination-secure ("use TLS"), with TLS kept as an acronym. The examples turn it off
// with --destination-secure=false for the localhost:9000 server.
constexpr char kDestSecure[] = "Використовувати TLS для місця призначення S3";
// Help for --destination-disable-keepalive. The constant is named NoKeepAlive, but the flag key it
// is paired with is destination-disable-keepalive. "HTTP keep-alive" stays in English, like the
// other protocol terms.
constexpr char kDestNoKeepAlive[] = "Вимкнути HTTP keep-alive для місця призначення S3";

// Every field is named, empty ones too: with -Wextra a field left out of
// either catalog fails the build.
Language Build() {
  // Fills the whole catalog in one designated-initializer expression, so fields must appear in
  // declaration order or the build fails. Format strings keep each English placeholder verb in
  // place. For example, TaskCompletedFormat takes five arguments in the order %v, %v, %.2f, %s,
  // %v, so the seconds in "за 1.50с" come from the third. StatusTitle, PartialHistoryFormat and
  // the version-history lines and labels get no Ukrainian text here. MoreInfo keeps
  // {{.CommandPath}} verbatim because it is a template directive, not prose. ListUnknownStatus
  // keeps the status words in English because they are the literal values --status accepts.
  return Language{
      .Console =
          {
              .HeaderTitle = " VELKOR SYNC ",
              .StatusTitle = "",
              .GeneralTitle = "Загальний журнал",
              .Speed = {.Title = "Швидкість мережі", .WaitingForSamples = "очікування вимірів"},
              .Stats =
                  {
                      .Title = "Стан синхронізації",
                      .VerifyTitle = "Стан перевірки",
                      .CompletedFormat = "Завершено: %d",
                      .FailedFormat = "З помилкою: %d",
                      .BytesFormat = "Байти: %s",
                      .ETAFormat = "Залишилось часу: %s",
                      .ReadRetriesFormat = "Повтори читання: %d",
                      .WriteRetriesFormat = "Повтори запису: %d",
                      .PartialHistoryFormat = "",
                  },
              .Upload =
                  {
                      .Title = "Хід синхронізації",
                      .VerifyTitle = "Хід перевірки",
                      .PartsFormat = "%d/%d частин",
                      .NoUploadsYet = "ще немає завантажень",
                  },
              .StatusBar =
                  {
                      .Title = "СТАТУС",
                      .Planning = "ПЛАНУВАННЯ",
                      .Running = "СИНХРОНІЗАЦІЯ",
                      .Verifying = "ПЕРЕВІРКА",
                      .Idle = "БЕЗ ДІЙ",
                  },
              .TTY =
                  {
                      .Planning = "Планування...",
                      .ResumingPlanning = "Відновлення планування...",
                      .PlanCreated = "ПЛАН СТВОРЕНО",
                      .PlanReady = "ПЛАН ГОТОВИЙ",
                      .ResumeReady = "ВІДНОВЛЕННЯ ГОТОВЕ",
                      .RunIDFormat = "  ✓ ID запуску: %v",
                      .ObjectsAnalyzedFormat = "  ✓ Проаналізовано об'єктів: %s",
                      .ObjectsToTransferFormat = "  ✓ Об'єктів до передачі: %s",
                      .ObjectsSkippedFormat = "  ✓ Пропущено об'єктів: %s",
                      .TotalObjectsFormat = "  ✓ Усього об'єктів: %s",
                      .UploadedObjectsFormat = "  ✓ Завантажено об'єктів: %s",
                      .ObjectsLeftFormat = "  ✓ Залишилось об'єктів: %s",
                      .DataToTransferFormat = "  ✓ Даних до передачі: %s",
                      .DataSkippedFormat = "  ✓ Пропущено даних: %s",
                      .Uploading = "Завантаження...",
                      .ResumingUpload = "Відновлення завантаження...",
                      .RunCompleted = "ЗАПУСК ЗАВЕРШЕНО",
                      .ObjectsTransferredFormat = "  ✓ Передано об'єктів: %s",
                      .DataTransferredFormat = "  ✓ Передано даних: %s",
                      .TotalTimeFormat = "  ✓ Загальний час: %s",
                      .RunFinishedFormat = "Запуск завершено зі статусом: %v",
                      .TaskSkippedFormat = "Пропущено: %v (%v байтів)",
                      .TaskQueuedFormat = "У черзі: %v (%v байтів)",
                      .TaskResumingFormat = "Відновлення: %v (спроба #%v)",
                      .ResumePendingLoadedFormat =
                          "Завантажено %v незавершених завдань для відновлення",
                      .TaskUploadingFormat = "Завантаження: %v (спроба #%v, воркер %v)",
                      .TaskFailedFormat = "Збій: %v - Помилка: %v (воркер %v)",
                      .TaskCompletedFormat = "Завершено: %v (%v байтів за %.2fс, %s, воркер %v)",
                      .UploadTypeSinglePart = "одночастинне",
                      .UploadTypeMultipart = "багаточастинне",
                      .MultipartPartSkippedFormat =
                          "Контрольна сума: %v частина %d/%d (%s, воркер %v)",
                      .MultipartPartUploadingFormat =
                          "Завантаження: %v частина %d/%d (%s, воркер %v)",
                      .TaskRetryFormat = "Повтор: %v (спроба %v/%v, помилка %s: %v, воркер %v)",
                      .Verifying = "Перевірка...",
                      .VerifyResuming = "Відновлення перевірки...",
                      .VerifyCompleted = "ПЕРЕВІРКУ ЗАВЕРШЕНО",
                      .VerifyObjectOkFormat = "OK: %v (md5: %s, воркер %v)",
                      .VerifyObjectMismatchFormat =
                          "НЕВІДПОВІДНІСТЬ: %v (очікувалось: %s, отримано: %s, воркер %v)",
                      .VerifyObjectErrorFormat = "ПОМИЛКА: %v - %v (воркер %v)",
                      .VerifyMatchedFormat = "  ✓ Збігається: %s",
                      .VerifyMismatchedFormat = "  ✗ Не збігається: %s",
                      .VerifyErrorsFormat = "  ✗ Помилки: %s",
                      .VerifyTotalTimeFormat = "  ✓ Загальний час: %s",
                      .GlacierWarningFormat = "⚠ Попередження: виявлено %d об'єктів GLACIER.",
                      .GlacierRestoreRequired = "  Перед міграцією потрібне відновлення.",
                      .GlacierSkippedFormat = "WARN: Пропущено об'єкт GLACIER: %s",
                      .UnsupportedKeyWarningFormat =
                          "⚠ Попередження: пропущено %d об'єктів — ключі містять символи, які "
                          "не підтримує файлова система призначення.",
                      .UnsupportedKeySkippedFormat = "⚠ Пропущено непідтримуваний ключ: %s",
                      .UnsupportedKeyDetail =
                          "  Використовуйте --unsupported-key-action=skip, щоб підтвердити цю "
                          "поведінку.",
                      .PartialVersionHistoryWarningFormat = "",
                      .VersionHistoryLineFormat = "",
                      .ObjectLockLineFormat = "",
                  },
              .Plan =
                  {
                      .NoRunsFound = "Запусків не знайдено.",
                      .ListHeaderRun = "ID ЗАПУСКУ",
                      .ListHeaderStatus = "СТАТУС",
                      .ListHeaderStarted = "ПОЧАТО",
                      .ListHeaderObjects = "ОБ'ЄКТИ",
                      .ListHeaderBytes = "БАЙТИ",
                      .ListHeaderDuration = "ТРИВАЛІСТЬ",
                      .ListHeaderFailures = "ПОМИЛКИ",
                      .ListHeaderJob = "ЗАВДАННЯ",
                      .ListUnknownStatus =
                          "невідомий статус %q; допустимі значення: completed, failed, running, "
                          "planned, pending",
                      .SummaryTitleFormat = "Підсумок плану для запуску: %s",
                      .Status = "Статус:",
                      .StartedAt = "Почато:",
                      .FinishedAt = "Завершено:",
                      .Job = "Завдання:",
                      .Objects = "Об'єкти:",
                      .ObjectsTotal = "  Усього:",
                      .ObjectsPending = "  Очікують:",
                      .ObjectsRunning = "  Виконуються:",
                      .ObjectsFinished = "  Завершено:",
                      .ObjectsSkipped = "  Пропущено:",
                      .ObjectsFailed = "  З помилкою:",
                      .ObjectsExcluded = "  Виключено:",
                      .Data = "Дані:",
                      .DataTransferred = "  Передано:",
                      .DataLeft = "  Залишилось:",
                      .DataTotal = "  Усього:",
                      .DataExcluded = "  Виключено:",
                      .StorageClasses = "Виявлені класи зберігання:",
                      .PotentialIssues = "Можливі проблеми:",
                      .CaseConflicts = "  Конфлікти регістру:",
                      .UnsupportedKeys = "  Непідтримувані ключі:",
                      .ObjectLock = "Object Lock:",
                      .ObjectLockRetentionGovernance = "Retention (GOVERNANCE):",
                      .ObjectLockRetentionCompliance = "Retention (COMPLIANCE):",
                      .ObjectLockLegalHoldOn = "Legal hold (ON):",
                      .ObjectLockNoSettings = "Без налаштувань блокування:",
                      .VersionHistory = "",
                      .VersionHistoryComplete = "",
                      .VersionHistoryPartial = "",
                      .VersionHistoryFullySkipped = "",
                      .ShowHeaderKey = "КЛЮЧ",
                      .ShowHeaderSize = "РОЗМІР",
                      .ShowHeaderEtag = "ETAG",
                      .ShowHeaderStorageClass = "КЛАС ЗБЕРІГАННЯ",
                      .ShowHeaderMtime = "ЗМІНЕНО",
                      .ShowHeaderStartedAt = "ПОЧАТО",
                      .ShowHeaderFinishedAt = "ЗАВЕРШЕНО",
                      .ShowHeaderStatus = "СТАТУС",
                      .ShowHeaderError = "ПОМИЛКА",
                      .ShowHeaderVersionID = "ВЕРСІЯ",
                      .ShowHeaderIsLatest = "ОСТАННЯ",
                      .ShowHeaderObjectLock = "OBJECT LOCK",
                      .ShowNoObjects = "Об'єктів не знайдено.",
                      .ShowTotalFormat = "Усього: %d об'єктів, %s",
                  },
          },
      .CLI =
          {
              .Root =
                  {
                      .Short = kSyncShort,
                      .Long = "",
                      .Example = "",
                      .Flags = {{"lang",
                                 "Мова довідки та виводу консолі (наприклад, en-US, ua-UA)"}},
                  },
              .Sync =
                  {
                      .Short = kSyncShort,
                      .Long = "",
                      .Example = SyncExample("Копіювати локальну теку в S3",
                                             "Копіювати з S3 у локальну теку",
                                             "Копіювати з AWS S3 у MinIO, пропускаючи файли "
                                             "контрольних сум .md5 і теку журналів"),
                      .Flags =
                          {
                              {"run-id",
                               "Ідентифікатор запуску (генерується автоматично, якщо не вказано)"},
                              {"source", "Джерело (локальний шлях або s3://bucket/prefix)"},
                              {"destination", kDestination},
                              {"plan-only", "Спланувати передачу без копіювання даних"},
                              {"resume", "Відновити раніше сплановану передачу"},
                              {"parallel", kParallel},
                              {"buffer-multiplier",
                               "Множник довжини черги копіювання (рекомендовано >=2)"},
                              {"compare-policy",
                               "Політика порівняння об'єктів (size,etag або size,mtime)"},
                              {"multipart-threshold",
                               "Розмір у байтах, з якого вмикається багаточастинне завантаження"},
                              {"rps", kRPS},
                              {"read-bps", kReadBPS},
                              {"max-inflight", "Максимум одночасних завантажень (0 вимикає)"},
                              {"state-driver", kStateDriver},
                              {"state-path", kStatePath},
                              {"logs-dir", kLogsDir},
                              {"status-addr",
                               "Необов'язкова HTTP-адреса сервера статусу/метрик (наприклад, "
                               ":8080)"},
                              {"source-endpoint", "API-адреса джерела S3"},
                              {"source-access-key", "Ключ доступу джерела S3"},
                              {"source-secret-key", "Секретний ключ джерела S3"},
                              {"source-session-token", "Токен сесії джерела S3"},
                              {"source-region", "Регіон джерела S3"},
                              {"source-secure", "Використовувати TLS для джерела S3"},
                              {"source-disable-keepalive",
                               "Вимкнути HTTP keep-alive для джерела S3"},
                              {"destination-endpoint", kDestEndpoint},
                              {"destination-access-key", kDestAccessKey},
                              {"destination-secret-key", kDestSecretKey},
                              {"destination-session-token", kDestSessionToken},
                              {"destination-region", kDestRegion},
                              {"destination-secure", kDestSecure},
                              {"destination-disable-keepalive", kDestNoKeepAlive},
                              {"override", "Перезаписувати наявні об'єкти в місці призначення"},
                              {"ui", kUI},
                              {"skip",
                               "Пропускати об'єкти із зазначеними суфіксами. Підтримуються "
                               "регулярні вирази. Щоб задати регулярний вираз, використовуйте "
                               "префікс re: або regex: і шаблон. Приклад: --skip .md5 --skip "
                               "re:^logs/.*\\.bak$"},
                          },
                  },
              .Version =
                  {.Short = "Показати версію Velkor Sync", .Long = "", .Example = "", .Flags = {}},
              .Help =
                  {.Short = "Довідка про будь-яку команду", .Long = "", .Example = "", .Flags = {}},
              .Plan =
                  {.Short = "Команди керування планами", .Long = "", .Example = "", .Flags = {}},
              .PlanList =
                  {
                      .Short = "Показати всі запуски з їхнім статусом",
                      .Long = "",
                      .Example = "",
                      .Flags =
                          {
                              {"state-driver", kStateDriver},
                              {"state-path", kStatePath},
                              {"limit", "Максимальна кількість запусків для показу"},
                              {"status",
                               "Фільтр за статусом запуску (completed, failed, running, planned, "
                               "pending)"},
                              {"json", "Вивести як масив JSON"},
                          },
                  },
              .PlanInspect =
                  {
                      .Short = "Показати підсумок плану з бази даних",
                      .Long = "Переглянути план за run-id і показати підсумкову статистику:\n"
                              "  - Загальна кількість об'єктів\n"
                              "  - Об'єкти в очікуванні\n"
                              "  - Завершені об'єкти\n"
                              "  - Передані дані\n"
                              "  - Залишок даних",
                      .Example = "",
                      .Flags =
                          {
                              {"run-id", kRunIDRequired},
                              {"state-driver", kStateDriver},
                              {"state-path", kStatePath},
                          },
                  },
              .PlanListObjects =
                  {
                      .Short = "Показати об'єкти плану за статусом",
                      .Long = "Показати об'єкти заданого запуску, відфільтровані за статусом.\n"
                              "\n"
                              "Доступні фільтри статусу:\n"
                              "  all       - Показати всі об'єкти\n"
                              "  pending   - Показати об'єкти в очікуванні\n"
                              "  running   - Показати об'єкти, що виконуються\n"
                              "  finished  - Показати завершені об'єкти\n"
                              "  skipped   - Показати пропущені об'єкти\n"
                              "  failed    - Показати об'єкти з помилкою\n"
                              "  excluded  - Показати виключені об'єкти\n"
                              "\n"
                              "Кілька статусів можна поєднати через '+' (наприклад, "
                              "pending+running).\n"
                              "Використовуйте --storage-class для додаткової фільтрації за класом "
                              "зберігання S3.\n"
                              "Використовуйте --case-conflict, щоб показати об'єкти, ключі яких "
                              "відрізняються лише регістром.\n"
                              "Використовуйте --unsupported, щоб показати об'єкти з ключами, що "
                              "містять символи, непідтримувані локальними файловими системами.",
                      // The commands are the same in every language.
                      .Example = EnUS().CLI.PlanListObjects.Example,
                      .Flags =
                          {
                              {"run-id", kRunIDRequired},
                              {"storage-class",
                               "Фільтр за класом зберігання S3 (наприклад, STANDARD, GLACIER)"},
                              {"state-driver", kStateDriver},
                              {"state-path", kStatePath},
                          },
                  },
              .PlanVerify =
                  {
                      .Short = "Перевірити контрольні суми завершеного запуску",
                      .Long = "Перевірити завершені об'єкти, порівнюючи їхню контрольну суму MD5 "
                              "з файлами .md5\n"
                              "у місці призначення. Підтримує --resume, щоб пропустити вже "
                              "перевірені об'єкти.",
                      .Example = "",
                      .Flags =
                          {
                              {"run-id", kRunIDRequired},
                              {"resume", "Відновити перевірку, пропускаючи вже перевірені об'єкти"},
                              {"destination", kDestination},
                              {"destination-endpoint", kDestEndpoint},
                              {"destination-access-key", kDestAccessKey},
                              {"destination-secret-key", kDestSecretKey},
                              {"destination-session-token", kDestSessionToken},
                              {"destination-region", kDestRegion},
                              {"destination-secure", kDestSecure},
                              {"destination-disable-keepalive", kDestNoKeepAlive},
                              {"parallel", kParallel},
                              {"rps", kRPS},
                              {"read-bps", kReadBPS},
                              {"max-inflight", "Максимум одночасних читань (0 вимикає)"},
                              {"state-driver", kStateDriver},
                              {"state-path", kStatePath},
                              {"logs-dir", kLogsDir},
                              {"ui", kUI},
                              {"silent", "Приховати весь вивід консолі"},
                              {"brief", "Показувати лише основні повідомлення про хід виконання"},
                          },
                  },
              .Template =
                  {
                      .Usage = "Використання:",
                      .Aliases = "Псевдоніми:",
                      .Examples = "Приклади:",
                      .AvailableCommands = "Доступні команди:",
                      .Flags = "Прапорці:",
                      .GlobalFlags = "Глобальні прапорці:",
                      .AdditionalHelpTopics = "Додаткові теми допомоги:",
                      .MoreInfo = "Використовуйте \"{{.CommandPath}} [команда] --help\" для "
                                  "отримання додаткової інформації.",
                  },
          },
  };
}

}  // namespace

// Returns the Ukrainian catalog, running Build() on the first call only. Build() calls EnUS() to
// copy the PlanListObjects example, so the first call here also runs EnUS(). Callers get a const
// reference, so nothing can change the catalog through this accessor after it is built.
const Language& Ukrainian() {
  // A function-local static is initialized exactly once, even when several threads make the first
  // call together, because C++ guarantees thread-safe initialization of such statics. The heap
  // object sits behind a pointer that is never deleted, so no destructor runs at exit. The
  // reference therefore stays valid for code that prints during static destruction.
  static const Language* const kUkrainian = new Language(Build());
  // Dereferences the same pointer on every call, so all callers share one Language object and may
  // hold the reference for the life of the process.
  return *kUkrainian;
}

}  // namespace velkor::translations
