#!/usr/bin/env python3
"""The 389 Directory Server instance's population, for scripts/lib/ds389.sh.

  ds389_population.py ldif PASSWORDS_DIR > population.ldif
      the suffix, its access rule, the service accounts and every user and
      group, laid out as FreeIPA lays out its directory, for an offline
      import (dsctl ldif2db);
  ds389_population.py manifest READ_BACK_LDIF > manifest.json
      checks what the server holds against what was loaded (an
      `ldapsearch -LLL -o ldif-wrap=no` of the users with entryUUID and
      nsUniqueId) and writes what tests may rely on, ids included.

The population is the same on every run: names come from fixed lists, and
only the passwords (drawn by the caller) and the ids (the server's) differ.
"""

import base64
import json
import sys

BASE_DN = "dc=pelloran,dc=test"
USERS_DN = "cn=users,cn=accounts," + BASE_DN
GROUPS_DN = "cn=groups,cn=accounts," + BASE_DN
SYSACCOUNTS_DN = "cn=sysaccounts,cn=etc," + BASE_DN
MAIL_DOMAIN = "pelloran.test"
PERSON_FILTER = "(objectClass=inetOrgPerson)"
# The service account the connector binds as: read rights on the users, and
# the server's default limits until a test raises them.
READER_DN = "uid=krel-reader," + SYSACCOUNTS_DN
# The same rights with the look-through limits raised, as the
# documentation tells an administrator to do for the connector's account.
SYNC_DN = "uid=krel-sync," + SYSACCOUNTS_DN

USERS = 6000
# Every spelling 389-ds and FreeIPA tools write; the server itself takes
# any case of "true" as locked.
LOCK_SPELLINGS = ["TRUE", "True", "true"]
LOCKED_EACH = 40

GIVEN = ["Ada", "Ben", "Cleo", "Dan", "Eva", "Finn", "Gia", "Hal", "Ines", "Jon",
         "Kai", "Lea", "Max", "Nora", "Otto", "Pia", "Quin", "Rosa", "Sam", "Tara"]
SURNAMES = ["Abbott", "Baker", "Carter", "Dawson", "Ellis", "Foster", "Graham", "Hayes",
            "Irwin", "Jensen", "Keller", "Lambert", "Morgan", "Nolan", "Owens", "Porter",
            "Quinn", "Reed", "Sutton", "Turner", "Vance", "Walsh", "Young"]
TITLES = ["Engineer", "Senior Engineer", "Account Manager", "Support Specialist",
          "Analyst", "Team Lead"]
# Names outside ASCII, in the RDN too for some.
NON_ASCII = [("Zoë", "Łukasiewicz"), ("Jürgen", "Müller"), ("José", "Núñez"),
             ("Søren", "Ørsted"), ("Ἀλέξανδρος", "Παπαδόπουλος"), ("Мария", "Иванова"),
             ("美咲", "佐藤"), ("Ōtsuki", "Ça"), ("Ægir", "Þórsson"), ("Chloé", "Dvořák")]


def escape_rdn_value(value):
    """An RDN value written as RFC 4514 asks (UTF-8 kept)."""
    out = "".join("\\" + c if c in ',+"\\<>;=' else c for c in value)
    if out.startswith(" ") or out.startswith("#"):
        out = "\\" + out
    if out.endswith(" "):
        out = out[:-1] + "\\ "
    return out


def ldif_line(name, value):
    """name: value, or name:: base64 where LDIF needs it (RFC 2849)."""
    raw = value.encode("utf-8")
    safe = raw and all(0x20 <= b < 0x7f for b in raw) and value[0] not in " :<" and not value.endswith(" ")
    if safe:
        return f"{name}: {value}"
    return f"{name}:: {base64.b64encode(raw).decode('ascii')}"


def read_secret(directory, name):
    with open(f"{directory}/{name}", encoding="utf-8") as f:
        return f.read().strip()


class User:
    def __init__(self, n):
        self.n = n
        self.uid = f"user{n:05d}"
        self.given = GIVEN[n % len(GIVEN)]
        self.sn = SURNAMES[(n // len(GIVEN)) % len(SURNAMES)]
        self.title = TITLES[n % len(TITLES)]
        self.mails = [f"{self.uid}@{MAIL_DOMAIN}"]
        self.lock = ""
        self.traits = []
        self.rdn = "uid=" + self.uid

    @property
    def dn(self):
        return f"{self.rdn},{USERS_DN}"

    @property
    def status(self):
        return "blocked" if self.lock.lower() == "true" else "active"


def users():
    """The users with their traits, every trait on users of its own."""
    out = [User(n) for n in range(1, USERS + 1)]
    at = 0

    def take(count):
        nonlocal at
        chosen = out[at:at + count]
        at += count
        return chosen

    for spelling in LOCK_SPELLINGS:
        for u in take(LOCKED_EACH):
            u.lock = spelling
            u.traits.append("locked")
    # nsAccountLock present but not "true": the account is not locked.
    for u, value in zip(take(4), ["false", "FALSE", "False", "no"]):
        u.lock = value
        u.traits.append("unlocked_value")
    for u in take(30):
        u.mails = []
        u.traits.append("no_mail")
    for u in take(30):
        u.mails = [f"{u.uid}@{MAIL_DOMAIN}", f"{u.uid}.alias@{MAIL_DOMAIN}"]
        u.traits.append("two_mail")
    for u, (given, sn) in zip(take(len(NON_ASCII)), NON_ASCII):
        u.given, u.sn = given, sn
        u.traits.append("non_ascii")
    # Non-ASCII names in the RDN itself.
    for u, (given, sn) in zip(take(4), NON_ASCII):
        u.given, u.sn = given, sn
        u.rdn = "cn=" + escape_rdn_value(f"{given} {sn} {u.n}")
        u.traits += ["non_ascii", "non_ascii_rdn"]
    for u in take(3):
        u.rdn = "cn=" + escape_rdn_value(f"{u.sn}, {u.given} {u.n}")
        u.traits.append("comma_in_rdn")
    return out


def user_ldif(u, password):
    lines = [ldif_line("dn", u.dn),
             "objectClass: top", "objectClass: person", "objectClass: organizationalPerson",
             "objectClass: inetOrgPerson",
             ldif_line("uid", u.uid),
             ldif_line("cn", f"{u.given} {u.sn}" if u.rdn.startswith("uid=") else
                       u.rdn[3:].replace("\\", "")),
             ldif_line("givenName", u.given), ldif_line("sn", u.sn), ldif_line("title", u.title),
             f"userPassword: {password}"]
    if not u.rdn.startswith("uid="):
        lines.append(ldif_line("cn", f"{u.given} {u.sn}"))
    lines += [ldif_line("mail", m) for m in u.mails]
    if u.lock:
        lines.append(f"nsAccountLock: {u.lock}")
    return "\n".join(lines) + "\n"


def container(dn, cn):
    return f"dn: {dn}\nobjectClass: top\nobjectClass: nsContainer\ncn: {cn}\n"


def cmd_ldif(secrets):
    user_password = read_secret(secrets, "user-password")
    # Read, search and compare for the service accounts (every account
    # under cn=sysaccounts), on the users' own attributes and on the
    # operational ones the connector maps: 389-ds grants "*" only the
    # user attributes.
    aci = ('(targetattr="*||entryUUID||nsUniqueId||nsAccountLock||modifyTimestamp||createTimestamp")'
           '(version 3.0; acl "krel service accounts read users"; allow (read, search, compare) '
           f'userdn = "ldap:///uid=*,{SYSACCOUNTS_DN}";)')
    out = [f"dn: {BASE_DN}\nobjectClass: top\nobjectClass: domain\ndc: pelloran\naci: {aci}\n",
           container("cn=accounts," + BASE_DN, "accounts"), container(USERS_DN, "users"),
           container(GROUPS_DN, "groups"), container("cn=etc," + BASE_DN, "etc"),
           container(SYSACCOUNTS_DN, "sysaccounts")]
    for dn, name, raised in ((READER_DN, "krel-reader", False), (SYNC_DN, "krel-sync", True)):
        entry = (f"dn: {dn}\nobjectClass: top\nobjectClass: account\nobjectClass: simpleSecurityObject\n"
                 f"uid: {name}\nuserPassword: {read_secret(secrets, name + '-password')}\n")
        if raised:
            entry += "nsLookThroughLimit: -1\nnsPagedLookThroughLimit: -1\n"
        out.append(entry)
    all_users = users()
    out += [user_ldif(u, user_password) for u in all_users]
    # Groups: not persons, so the filter must leave them out.
    members = "".join(ldif_line("member", u.dn) + "\n" for u in all_users[:20])
    out.append(f"dn: cn=staff,{GROUPS_DN}\nobjectClass: top\nobjectClass: groupOfNames\ncn: staff\n{members}")
    out.append(f"dn: cn=admins,{GROUPS_DN}\nobjectClass: top\nobjectClass: groupOfNames\ncn: admins\n"
               f"member: {all_users[0].dn}\n")
    sys.stdout.write("\n".join(out))


def parse_ldif(path):
    """Entries of an unwrapped LDIF as lists of (name, value), names lower-cased."""
    entries, current = [], None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                current = None
                continue
            if line.startswith("#"):
                continue
            name, _, rest = line.partition(":")
            if rest.startswith(":"):
                value = base64.b64decode(rest[1:].strip()).decode("utf-8")
            else:
                value = rest[1:] if rest.startswith(" ") else rest
            if name.lower() == "dn":
                current = {"dn": value, "attrs": {}}
                entries.append(current)
            elif current is not None:
                current["attrs"].setdefault(name.lower(), []).append(value)
    return entries


def normalized_dn(dn):
    """A DN compared without case or spaces; 389-ds writes a comma in a
    value as \\2C, where the population writes \\,."""
    return dn.lower().replace(" ", "").replace("\\2c", "\\,")


def cmd_manifest(read_back):
    found = {normalized_dn(e["dn"]): e for e in parse_ldif(read_back)}
    problems, persons = [], []
    for u in users():
        e = found.pop(normalized_dn(u.dn), None)
        if e is None:
            problems.append(f"{u.dn} was loaded but is not in the directory")
            continue
        a = e["attrs"]
        entry_uuid, unique_id = a.get("entryuuid", [""])[0], a.get("nsuniqueid", [""])[0]
        if not entry_uuid or not unique_id:
            problems.append(f"{u.dn} has no entryUUID or nsUniqueId: {a}")
        if a.get("mail", []) != u.mails or a.get("nsaccountlock", [""])[0] != u.lock:
            problems.append(f"{u.dn} holds mail {a.get('mail')} and lock {a.get('nsaccountlock')}")
        persons.append({"dn": e["dn"], "uid": u.uid, "mail": u.mails[0] if u.mails else "", "mails": u.mails,
                        "given_name": u.given, "sn": u.sn, "title": u.title, "ns_account_lock": u.lock,
                        "entry_uuid": entry_uuid, "ns_unique_id": unique_id, "status": u.status,
                        "traits": u.traits})
    problems += [f"{e['dn']} matches the person filter but was not loaded as a user" for e in found.values()]
    if problems:
        for p in problems[:20]:
            print(p, file=sys.stderr)
        raise SystemExit(f"{len(problems)} differences between the population and the directory")
    manifest = {
        "host": "localhost", "address": "127.0.0.1",
        "base_dn": BASE_DN, "users_dn": USERS_DN, "groups_dn": GROUPS_DN, "mail_domain": MAIL_DOMAIN,
        "person_filter": PERSON_FILTER,
        "reader": {"dn": READER_DN, "password_file": "secrets/krel-reader-password"},
        "sync": {"dn": SYNC_DN, "password_file": "secrets/krel-sync-password"},
        "sysaccounts_dn": SYSACCOUNTS_DN,
        "admin": {"dn": "cn=Directory Manager", "password_file": "secrets/dm-password"},
        "user_password_file": "secrets/user-password",
        "ca_file": "tls/ca.crt",
        "persons": persons,
    }
    json.dump(manifest, sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "ldif":
        cmd_ldif(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "manifest":
        cmd_manifest(sys.argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
