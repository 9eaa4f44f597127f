/*
 * Holds the command-line help as one constant and writes it to the caller's stream.
 */
#include "cmd/help.h"

namespace krel::cmd {
namespace {

// A raw string: line breaks, indentation and quotes are printed just as typed, and the text ends
// at the first closing parenthesis followed directly by a double quote, so that pair must not
// occur inside it. It does not pass through fmt, so braces would need no doubling. Nothing ties it
// to the code: the command names, the default limits and the default configuration path are
// repeated here by hand, and a change to one of them has to be made in both places. A new row in
// Commands likewise gets no entry by itself; sync and generate-test-users, for instance, can be
// run but are not listed.
constexpr const char* kHelpText = R"(krel-ad-connector — получение данных из Active Directory по протоколу LDAP и передача их в Krel

Синтаксис:
    krel-ad-connector [command] [arguments]

Файл конфигурации по умолчанию: /etc/krel/ad-connector.yml

Установка:
    sudo dpkg -i krel-ad-connector-x.x.x.deb
    sudo rpm -i krel-ad-connector-x.x.x.rpm

Команды:
    version                 версия приложения
    help                    это описание

Для команд ниже нужен файл конфигурации, заданный флагом -config;
флаг можно не указывать, если файл лежит по пути по умолчанию.

    check-config            проверить правильность файла конфигурации
    check-connect-ldap      проверить подключение к серверу Active Directory и показать несколько его записей
    check-connect-krel      проверить подключение к Krel
    get-users               показать пользователей из Active Directory
        [-limit 10]         ограничение количества; 0 — без ограничения; по умолчанию 10
        [-encrypt false]    шифровать данные; по умолчанию false
        [-file]             сохранить в файл; к имени файла добавляется его порядковый номер
        [-base-dn]          база поиска в каталоге; заменяет ldap_searching / base_dn из конфигурации
        [-filter]           фильтр поиска в каталоге; заменяет ldap_searching / filter
        [-valid yes|no]     показать только корректные (yes) или только некорректные (no) записи; по умолчанию любые
        [-domain allow|deny] показать только разрешённые (allow) или только неразрешённые (deny) домены; по умолчанию любые
    upload-file             загрузить файл в Krel, не более 4 МБ
        -file               файл, который шифруется и загружается в API интеграции
    get-schedule            показать расписание ближайших запусков
        [-limit 5]          количество ближайших запусков; по умолчанию 5
    sync-once               однократно прочитать данные из каталога и отправить их в Krel
        [-allow-drop true]  отправить снимок, который защита от удаления (раздел safeguard) отклонила бы; по умолчанию false
    preview                 показать, что изменит sync-once (добавленные, удалённые и изменённые пользователи), ничего не отправляя; код выхода 2, если защита от удаления отклонила бы снимок
        [-limit 20]         количество пользователей каждого вида; 0 — без ограничения; по умолчанию 20
        [-format text|json] формат вывода: текст (text) или JSON (json); по умолчанию text
    status                  состояние приложения, когда работает служба синхронизации (нужен sudo)

Переменные окружения:
    CLI_MODE=true           цветной вывод в командной строке
    LOG_LEVEL=-1            уровень журнала: -1, 0, 1

Системная служба krel-ad-connector:
    systemctl status krel-ad-connector      показать состояние службы
    systemctl restart krel-ad-connector     перезапустить службу
    systemctl stop krel-ad-connector        остановить службу до следующей загрузки
    systemctl disable krel-ad-connector     отключить запуск службы при загрузке
    journalctl -u krel-ad-connector -f      журнал службы, если файл журнала не настроен)";

}  // namespace

// The literal ends without a line feed, so one is added here. The flush hands the text on before
// the function returns, whatever buffering the stream does. Nothing is returned, so a caller that
// needs to know whether the write worked has to look at the stream's state.
void WriteHelp(std::ostream& out) { out << kHelpText << '\n' << std::flush; }

}  // namespace krel::cmd
