#!/usr/bin/env python3
"""The test domain's population, for scripts/lib/samba-ad-dc.sh.

  ad_population.py ldif PASSWORDS_DIR > population.ldif
      every OU, account, group, computer and contact to load with ldapadd,
      plus the domain settings and the mail of the built-in accounts;
  ad_population.py manifest PERSONS_LDIF OTHERS_LDIF > manifest.json
      checks what the domain controller holds against what was loaded (an
      `ldapsearch -LLL -o ldif-wrap=no` of the person users and one of the
      other objects) and writes what tests may rely on.

The population is the same on every run: names come from fixed lists, and
only the passwords (drawn by the caller) and the lockout times differ.
"""

import base64
import calendar
import json
import sys
import time

BASE_DN = "DC=pelloran,DC=test"
MAIL_DOMAIN = "pelloran.test"
PERSON_FILTER = "(&(objectCategory=person)(objectClass=user))"

# userAccountControl bits (MS-ADTS 2.2.16).
ACCOUNTDISABLE = 0x2
PASSWD_NOTREQD = 0x20
NORMAL_ACCOUNT = 0x200
WORKSTATION_TRUST_ACCOUNT = 0x1000
DONT_EXPIRE_PASSWORD = 0x10000

NEVER_EXPIRES = 9223372036854775807
# Seconds between 1601-01-01 and 1970-01-01: FILETIME counts 100 ns from 1601.
EPOCH_OFFSET = 11644473600


def filetime(year, month, day):
    return (calendar.timegm((year, month, day, 0, 0, 0)) + EPOCH_OFFSET) * 10**7


def filetime_now():
    return int((time.time() + EPOCH_OFFSET) * 10**7)


PAST = filetime(2021, 6, 30)
UNIX_EPOCH = EPOCH_OFFSET * 10**7
FUTURE = filetime(2100, 1, 1)

OUS = [
    "OU=Staff",
    "OU=Engineering,OU=Staff",
    "OU=Platform,OU=Engineering,OU=Staff",
    "OU=Sales,OU=Staff",
    "OU=Support,OU=Staff",
    "OU=Finance,OU=Staff",
    "OU=Contractors",
    "OU=Former Staff",
    "OU=Service Accounts",
    "OU=Groups",
    "OU=Workstations",
    "OU=External Contacts",
]
STAFF_OUS = OUS[1:6]

GIVEN = ["Ada", "Ben", "Cleo", "Dan", "Eva", "Finn", "Gia", "Hal", "Ines", "Jon",
         "Kai", "Lea", "Max", "Nora", "Otto", "Pia", "Quin", "Rosa", "Sam", "Tara",
         "Uma", "Vic", "Wes", "Xena", "Yann", "Zoe", "Abel", "Bea", "Cyd", "Dora"]
SURNAMES = ["Abbott", "Baker", "Carter", "Dawson", "Ellis", "Foster", "Graham", "Hayes",
            "Irwin", "Jensen", "Keller", "Lambert", "Morgan", "Nolan", "Owens", "Porter",
            "Quinn", "Reed", "Sutton", "Turner", "Underwood", "Vance", "Walsh", "Young",
            "Zimmer", "Archer", "Brooks", "Cole", "Drake", "Evans", "Fox", "Grant",
            "Hale", "Ivers", "Joyce", "Knox"]
TITLES = ["Engineer", "Senior Engineer", "Account Manager", "Support Specialist",
          "Analyst", "Team Lead"]


def escape_rdn_value(value):
    """An RDN value as AD writes it in a DN (RFC 4514 specials)."""
    out = "".join("\\" + c if c in ',+"\\<>;=' else c for c in value)
    if out.startswith((" ", "#")):
        out = "\\" + out
    if out.endswith(" "):
        out = out[:-1] + "\\ "
    return out


def dn_of(cn, ou):
    return f"CN={escape_rdn_value(cn)},{ou},{BASE_DN}"


def expired(account_expires, now):
    return account_expires not in (0, NEVER_EXPIRES) and account_expires <= now


def status_of(uac, account_expires, now):
    """The status the connector's AD rules must give: disabled bit or expiry."""
    return "blocked" if uac & ACCOUNTDISABLE or expired(account_expires, now) else "active"


def person(cn, ou, sam, given=None, sn=None, uac=NORMAL_ACCOUNT, expires=None, title=None,
           locked=False, must_change=False, object_class="user", mail=None):
    return {
        "cn": cn, "dn": dn_of(cn, ou), "sam": sam, "given": given, "sn": sn, "uac": uac,
        "expires": expires, "title": title, "locked": locked, "must_change": must_change,
        "object_class": object_class, "mail": mail or f"{sam}@{MAIL_DOMAIN}",
    }


def staff():
    """The bulk of the domain: every given name with every surname, spread
    over the staff OUs, with the everyday variety of account states."""
    people = []
    for n in range(len(GIVEN) * len(SURNAMES)):
        given, sn = GIVEN[n % len(GIVEN)], SURNAMES[n // len(GIVEN)]
        p = person(f"{given} {sn}", STAFF_OUS[n % len(STAFF_OUS)], f"{given}.{sn}".lower(), given, sn,
                   title=TITLES[n % len(TITLES)] if n % 3 else None)
        # Moduli prime to the lists' lengths, so that every state turns up
        # under many names and in every OU.
        if n % 41 == 17:
            p["uac"] = NORMAL_ACCOUNT | ACCOUNTDISABLE
        elif n % 43 == 22:
            p["uac"] = NORMAL_ACCOUNT | ACCOUNTDISABLE | DONT_EXPIRE_PASSWORD
        elif n % 47 == 5:
            p["uac"] = NORMAL_ACCOUNT | DONT_EXPIRE_PASSWORD
        if n % 89 == 31:
            p["expires"] = PAST
        elif n % 7 == 3:
            p["expires"] = FUTURE
        elif n % 11 == 4:
            p["expires"] = 0
        elif n % 13 == 6:
            p["expires"] = NEVER_EXPIRES
        p["locked"] = n % 97 == 41
        p["must_change"] = n % 61 == 59
        people.append(p)
    return people


def special_people():
    """Accounts chosen one by one for what they show."""
    former, contractors, services = "OU=Former Staff", "OU=Contractors", "OU=Service Accounts"
    return [
        person("Olga Petrova", former, "olga.petrova", "Olga", "Petrova", NORMAL_ACCOUNT | ACCOUNTDISABLE),
        person("Marc Dubois", former, "marc.dubois", "Marc", "Dubois",
               NORMAL_ACCOUNT | ACCOUNTDISABLE | DONT_EXPIRE_PASSWORD),
        person("Kiosk Guest", former, "kiosk.guest", "Kiosk", "Guest",
               NORMAL_ACCOUNT | ACCOUNTDISABLE | PASSWD_NOTREQD | DONT_EXPIRE_PASSWORD),
        person("Lena Fischer", former, "lena.fischer", "Lena", "Fischer",
               NORMAL_ACCOUNT | ACCOUNTDISABLE | PASSWD_NOTREQD),
        person("Tom Hardy", former, "tom.hardy", "Tom", "Hardy", expires=PAST),
        person("Ivy Chen", former, "ivy.chen", "Ivy", "Chen", expires=1),
        person("Raj Patel", former, "raj.patel", "Raj", "Patel", expires=UNIX_EPOCH),
        person("Nina Ricci", former, "nina.ricci", "Nina", "Ricci", NORMAL_ACCOUNT | ACCOUNTDISABLE, PAST),
        person("Paul Klee", former, "paul.klee", "Paul", "Klee", NORMAL_ACCOUNT | ACCOUNTDISABLE, locked=True),
        person("Smith, John", contractors, "john.smith", "John", "Smith", expires=FUTURE, title="Contractor"),
        person("O'Brien, Seán", contractors, "sean.obrien", "Seán", "O'Brien", expires=FUTURE,
               title="Contractor"),
        person("Anne+Marie Dupré", contractors, "annemarie.dupre", "Anne-Marie", "Dupré", expires=PAST,
               title="Contractor"),
        person("Kim, Lee + Park", contractors, "kim.lee.park", "Lee", "Kim", title="Contractor"),
        person("Пётр Иванов", "OU=Staff", "petr.ivanov", "Пётр", "Иванов", title="Инженер"),
        person("Анна Смирнова", "OU=Staff", "anna.smirnova", "Анна", "Смирнова", NORMAL_ACCOUNT | ACCOUNTDISABLE),
        person("Zoë Lefèvre", "OU=Staff", "zoe.lefevre", "Zoë", "Lefèvre", title="Chargée de clientèle"),
        person("José Núñez", "OU=Staff", "jose.nunez", "José", "Núñez", expires=FUTURE),
        person("Jürgen Groß", "OU=Staff", "juergen.gross", "Jürgen", "Groß", locked=True),
        person("Ελένη Παπαδοπούλου", "OU=Staff", "eleni.papadopoulou", "Ελένη", "Παπαδοπούλου"),
        person("王 芳", "OU=Staff", "wang.fang", "芳", "王"),
        person("Prince", "OU=Staff", "prince", sn="Prince"),
        person("Iris Vogel", "OU=Staff", "iris.vogel", "Iris", "Vogel", object_class="inetOrgPerson"),
        person("Hugo Lind", "OU=Staff", "hugo.lind", "Hugo", "Lind", NORMAL_ACCOUNT | ACCOUNTDISABLE,
               object_class="inetOrgPerson"),
        person("krel-reader", services, "krel-reader", uac=NORMAL_ACCOUNT | DONT_EXPIRE_PASSWORD,
               title="Directory reader for the Krel connector"),
        person("svc-backup", services, "svc-backup", uac=NORMAL_ACCOUNT | DONT_EXPIRE_PASSWORD),
    ]


def people():
    return staff() + special_people()


def groups(everyone):
    """Groups, some with members; one sits among the staff."""
    def members(step, first):
        return [p["dn"] for p in everyone[first::step]][:25]
    return [
        (dn_of("All Staff", "OU=Groups"), members(50, 0)),
        (dn_of("Engineering", "OU=Groups"), members(97, 1)),
        (dn_of("Sales", "OU=Groups"), members(89, 2)),
        (dn_of("VPN Users", "OU=Groups"), members(61, 3)),
        (dn_of("Contractors, External", "OU=Groups"), [p["dn"] for p in everyone if ",OU=Contractors," in p["dn"]]),
        (dn_of("Krel Readers", "OU=Groups"), [dn_of("krel-reader", "OU=Service Accounts")]),
        (dn_of("Staff Lounge", "OU=Staff"), members(200, 7)),
    ] + [(dn_of(f"Project {n:02d}", "OU=Groups"), []) for n in range(1, 9)]


def computers():
    """Computer accounts are objectClass user too, but objectCategory computer."""
    return [(f"WS{n:03d}", "OU=Workstations") for n in range(1, 21)] + [("KIOSK-PC", "OU=Staff")]


def contacts():
    """Contacts are objectCategory person, but not objectClass user."""
    out = [(f"Partner {n:02d}", "OU=External Contacts", f"partner{n:02d}@partner.example") for n in range(1, 21)]
    out.append(("Lena Contact", "OU=Staff", "lena.contact@partner.example"))
    return out


def ldif_value(name, value):
    """One LDIF line; anything outside printable ASCII goes in base64."""
    text = str(value)
    if text.isascii() and text.isprintable() and not text.startswith((" ", ":", "<")) and not text.endswith(" "):
        return f"{name}: {text}\n"
    return f"{name}:: {base64.b64encode(text.encode()).decode()}\n"


def unicode_pwd(password):
    return base64.b64encode(f'"{password}"'.encode("utf-16-le")).decode()


def record(dn, pairs):
    return ldif_value("dn", dn) + "".join(ldif_value(k, v) for k, v in pairs) + "\n"


def domain_settings():
    """Locks that last until an administrator lifts them, so the locked
    accounts stay locked however old the template is, and passwords that
    never age out (a template older than 42 days would refuse every bind)."""
    return ldif_value("dn", BASE_DN) + (
        "changetype: modify\nreplace: lockoutDuration\nlockoutDuration: -9223372036854775808\n-\n"
        "replace: maxPwdAge\nmaxPwdAge: -9223372036854775808\n-\n\n")


def builtin_mail():
    out = ""
    for cn in ("Administrator", "Guest", "krbtgt"):
        out += ldif_value("dn", f"CN={cn},CN=Users,{BASE_DN}") + (
            f"changetype: modify\nreplace: mail\nmail: {cn.lower()}@{MAIL_DOMAIN}\n-\n\n")
    return out


def person_record(p, user_password, reader_password, now):
    pairs = [("objectClass", p["object_class"]), ("sAMAccountName", p["sam"]),
             ("userPrincipalName", f"{p['sam']}@{MAIL_DOMAIN}"), ("mail", p["mail"])]
    for key, attr in (("given", "givenName"), ("sn", "sn"), ("title", "title")):
        if p[key]:
            pairs.append((attr, p[key]))
    display = " ".join(x for x in (p["given"], p["sn"]) if x) or p["cn"]
    pairs.append(("displayName", display))
    pairs.append(("userAccountControl", p["uac"]))
    if not p["uac"] & PASSWD_NOTREQD:
        pairs.append(("unicodePwd", reader_password if p["sam"] == "krel-reader" else user_password))
    if p["expires"] is not None:
        pairs.append(("accountExpires", p["expires"]))
    if p["locked"]:
        pairs.append(("lockoutTime", now))
    if p["must_change"]:
        pairs.append(("pwdLastSet", 0))
    text = ldif_value("dn", p["dn"])
    for k, v in pairs:
        # The DC takes a password only as the quoted text in UTF-16LE.
        text += f"unicodePwd:: {unicode_pwd(v)}\n" if k == "unicodePwd" else ldif_value(k, v)
    return text + "\n"


def write_ldif(passwords_dir):
    def secret(name):
        with open(f"{passwords_dir}/{name}", encoding="utf-8") as f:
            return f.read().strip()

    user_password, reader_password = secret("user-password"), secret("reader-password")
    now = filetime_now()
    everyone = people()
    out = [domain_settings(), builtin_mail()]
    out += [record(f"{ou},{BASE_DN}", [("objectClass", "organizationalUnit")]) for ou in OUS]
    out += [person_record(p, user_password, reader_password, now) for p in everyone]
    for dn, member_dns in groups(everyone):
        out.append(record(dn, [("objectClass", "group")] + [("member", m) for m in member_dns]))
    for name, ou in computers():
        out.append(record(dn_of(name, ou), [
            ("objectClass", "computer"), ("sAMAccountName", f"{name}$"),
            ("userAccountControl", WORKSTATION_TRUST_ACCOUNT), ("dNSHostName", f"{name.lower()}.{MAIL_DOMAIN}")]))
    for name, ou, mail in contacts():
        given, _, sn = name.partition(" ")
        out.append(record(dn_of(name, ou), [("objectClass", "contact"), ("givenName", given), ("sn", sn),
                                            ("mail", mail)]))
    sys.stdout.write("".join(out))


def read_ldif(path):
    """Entries of an unwrapped `ldapsearch -LLL` output: {attr lower: [values]}."""
    entries, current = [], None
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if not line or line.startswith("#"):
                current = None
                continue
            name, _, value = line.partition(":")
            if value.startswith(":"):
                value = base64.b64decode(value[1:].strip()).decode("utf-8", errors="surrogateescape")
            else:
                value = value[1:] if value.startswith(" ") else value
            if name == "dn":
                current = {"dn": [value]}
                entries.append(current)
            elif current is not None:
                current.setdefault(name.lower(), []).append(value)
    return entries


def first(entry, name, default=None):
    return entry.get(name.lower(), [default])[0]


def traits_of(p, now):
    traits = []
    if p["uac"] & ACCOUNTDISABLE:
        traits.append("disabled")
    if p["expires"] is not None and expired(p["expires"], now):
        traits.append("expired")
    if p["locked"]:
        traits.append("locked")
    if p["must_change"]:
        traits.append("must_change_password")
    if p["uac"] & PASSWD_NOTREQD:
        traits.append("no_password")
    if not p["cn"].isascii():
        traits.append("non_ascii")
    if "," in p["cn"]:
        traits.append("comma_in_cn")
    if "+" in p["cn"]:
        traits.append("plus_in_cn")
    if p["object_class"] == "inetOrgPerson":
        traits.append("inet_org_person")
    return traits


def check(condition, message, problems):
    if not condition:
        problems.append(message)


def manifest_person(p, found, now, problems):
    """What a test may rely on for one loaded account, checked against the DC."""
    check(int(first(found, "userAccountControl", "0")) == p["uac"],
          f"{p['dn']}: userAccountControl {first(found, 'userAccountControl')}, loaded {p['uac']}", problems)
    expires = int(first(found, "accountExpires", "0"))
    check(p["expires"] is None or expires == p["expires"],
          f"{p['dn']}: accountExpires {expires}, loaded {p['expires']}", problems)
    check(first(found, "mail") == p["mail"], f"{p['dn']}: mail {first(found, 'mail')}", problems)
    check(first(found, "givenName") == p["given"], f"{p['dn']}: givenName {first(found, 'givenName')}", problems)
    return {
        "dn": first(found, "dn"), "sam_account_name": p["sam"], "mail": p["mail"],
        "given_name": p["given"] or "", "sn": p["sn"] or "", "title": p["title"] or "",
        "user_account_control": p["uac"], "account_expires": expires,
        "status": status_of(p["uac"], expires, now), "builtin": False, "traits": traits_of(p, now),
    }


def builtin_person(found, now):
    uac = int(first(found, "userAccountControl", "0"))
    expires = int(first(found, "accountExpires", "0"))
    return {
        "dn": first(found, "dn"), "sam_account_name": first(found, "sAMAccountName", ""),
        "mail": first(found, "mail", ""), "given_name": first(found, "givenName", ""),
        "sn": first(found, "sn", ""), "title": first(found, "title", ""),
        "user_account_control": uac, "account_expires": expires,
        "status": status_of(uac, expires, now), "builtin": True, "traits": ["builtin"],
    }


def write_manifest(persons_ldif, others_ldif):
    now = filetime_now()
    everyone = people()
    found = {first(e, "dn").lower(): e for e in read_ldif(persons_ldif)}
    problems, persons = [], []
    for p in everyone:
        entry = found.pop(p["dn"].lower(), None)
        if entry is None:
            problems.append(f"{p['dn']}: loaded but not found as a person user")
            continue
        persons.append(manifest_person(p, entry, now, problems))
    # What is left the provisioning made: Administrator, Guest, krbtgt.
    builtin = [builtin_person(e, now) for e in found.values()]
    for b in builtin:
        check(b["dn"].endswith(f",CN=Users,{BASE_DN}"), f"{b['dn']}: a person user nobody loaded", problems)

    others_found = {first(e, "dn").lower(): e for e in read_ldif(others_ldif)}
    others = [{"dn": dn, "kind": "group"} for dn, _ in groups(everyone)]
    others += [{"dn": dn_of(name, ou), "kind": "computer"} for name, ou in computers()]
    others += [{"dn": dn_of(name, ou), "kind": "contact"} for name, ou, _ in contacts()]
    for o in others:
        check(o["dn"].lower() in others_found, f"{o['dn']}: loaded {o['kind']} not found", problems)
    if problems:
        sys.stderr.write("the domain does not hold the population that was loaded:\n  " +
                         "\n  ".join(problems[:40]) + "\n")
        sys.exit(1)
    json.dump({
        "version": 1, "realm": "PELLORAN.TEST", "netbios_domain": "PELLORAN",
        "host": "localhost", "address": "127.0.0.1", "ldap_port": 389, "ldaps_port": 636, "kdc_port": 88,
        "base_dn": BASE_DN, "mail_domain": MAIL_DOMAIN, "person_filter": PERSON_FILTER,
        "ca_file": "tls/ca.crt",
        "reader": {"dn": dn_of("krel-reader", "OU=Service Accounts"), "sam_account_name": "krel-reader",
                   "password_file": "secrets/reader-password"},
        "admin": {"dn": f"CN=Administrator,CN=Users,{BASE_DN}", "password_file": "secrets/admin-password"},
        "user_password_file": "secrets/user-password",
        # A computer account with a keytab for the Kerberos bind, and the
        # krb5.conf that names the DC's KDC; the DC's name as the service
        # host (it has the ldap/ principal and a certificate for it).
        "kerberos": {"principal": "krelsync$@PELLORAN.TEST", "keytab": "secrets/krelsync.keytab",
                     "krb5_conf": "krb5.conf", "service_host": "dc1.pelloran.test"},
        "persons": persons + sorted(builtin, key=lambda b: b["dn"]), "others": others,
    }, sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")


def main(argv):
    if len(argv) == 3 and argv[1] == "ldif":
        write_ldif(argv[2])
    elif len(argv) == 4 and argv[1] == "manifest":
        write_manifest(argv[2], argv[3])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main(sys.argv)
