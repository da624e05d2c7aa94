-- Initial content that needs no bags. Objects (the tree top, "$system", "nodes", node
-- objects), their rights and the rows that refer to them are added with their bags later.
-- No password ships with the template: the supervisor gets his at installation.

-- Well-known subjects.
INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER)
    VALUES (2, 0, 'Общий реестр', 'ОБЩИЙ РЕЕСТР');
INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER)
    VALUES (3, 0, 'Проверка входа пользователей', 'ПРОВЕРКА ВХОДА ПОЛЬЗОВАТЕЛЕЙ');
INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER)
    VALUES (4, 0, 'Преподаватели', 'ПРЕПОДАВАТЕЛИ');
INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER)
    VALUES (5, 0, 'Смена своего пароля', 'СМЕНА СВОЕГО ПАРОЛЯ');
INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER)
    VALUES (6, 1, 'Администраторы', 'АДМИНИСТРАТОРЫ');
-- The group of teachers' accounts.
INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER)
    VALUES (9, 1, 'Преподаватели', 'ПРЕПОДАВАТЕЛИ');
-- The supervisor, stored hashed once a password is set (PSW stays NULL).
INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME,
                      LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID)
    VALUES (1, 2, 'Супервизор', '', '', 'СУПЕРВИЗОР', '', '', 6);

-- The fixed roster is the root of the roster tree and holds every group.
INSERT INTO ROSTERS (SID, PARENT_SID, GROUP_NAME_REGEXP, PSW_ENCODE, PSW_LENGTH,
                     PSW_USE_DIGITS, PSW_USE_LOWERCASE, PSW_USE_UPPERCASE, PSW_USE_PUNCTUATION)
    VALUES (2, NULL, '', 'T', 8, 'T', 'T', 'F', 'F');
INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (2, 6);
INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (2, 9);
-- Administrators teach too: a fresh installation, whose only account is the supervisor, can
-- assign tests and archive their tasks before anyone edits a role.
INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (4, 6);
-- So do the accounts made in the teachers' group: no window edits a role.
INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (4, 9);

-- Teachers may assign tests to every subject of the fixed roster.
INSERT INTO TM_SUBJECT_ACL (MASTER_SID, SID, ACCESS_RIGHT, GRANTED) VALUES (2, 4, 'A', 'T');

-- New subjects and objects get numbers above the well-known ones.
ALTER SEQUENCE GEN_SID RESTART WITH 100;
ALTER SEQUENCE GEN_OBJ RESTART WITH 100;
