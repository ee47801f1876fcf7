-- The tables a new "Config.a" comes with, in their layout before the start-up upgrades
-- (the program adds DMZ's four tone and volume columns, AtaList, SystemLogs,
-- BroadcastLog, PlanMusic2/PlanMusic3 and PlanToday's PlanDate itself).
--
-- Column orders are binding: the loaders read rows by position.
-- Booleans are the texts 'true' and 'false'; dates and times are zero-padded texts. Every
-- column that holds such a text, an account number or a group id has a declared type
-- whose affinity never turns the text into a number ('07' must stay '07').
-- The first administrator is not here: the program that creates the database adds it
-- with the password chosen at that moment.

CREATE TABLE SysParameter (
  LocalIP VARCHAR,
  LocalPort INTEGER
);

CREATE TABLE SysUserInfo (
  UserID VARCHAR PRIMARY KEY NOT NULL,
  UserName VARCHAR,
  UserPassword VARCHAR,
  UserGroup INTEGER,
  UseState BOOL DEFAULT 'true',
  NoteText VARCHAR
);

CREATE TABLE DeviceLists (
  CustomerNO VARCHAR PRIMARY KEY NOT NULL,
  CustomerPwd VARCHAR,
  UseState BOOL DEFAULT 'true',
  UserName VARCHAR,
  NoteText VARCHAR,
  UserInfo VARCHAR,
  HostInfo VARCHAR,
  HostPort INTEGER,
  RecvAddr VARCHAR,
  RecvPort INTEGER,
  STime DATETIME,
  ETime DATETIME,
  LocalIP VARCHAR,
  LocalPort INTEGER,
  Volume INTEGER DEFAULT 35
);

CREATE TABLE GroupInfo (
  GroupID VARCHAR PRIMARY KEY NOT NULL,
  Name VARCHAR,
  NoteText VARCHAR
);

CREATE TABLE DeviceGroup (
  GroupID VARCHAR NOT NULL,
  CustomerNO VARCHAR NOT NULL
);

CREATE TABLE PBXInfo (
  ServerIP VARCHAR,
  ServerPort INTEGER,
  UserName VARCHAR,
  UserPassword VARCHAR,
  UseState BOOL,
  IntervalTime INTEGER,
  NoteText VARCHAR,
  IvrInspect BOOL,
  IvrPassword VARCHAR,
  PromptMusic VARCHAR,
  EndMusic VARCHAR,
  Volume INTEGER,
  DefaultVolume BOOL
);

CREATE TABLE DMZ (
  HostAddr VARCHAR PRIMARY KEY NOT NULL,
  HostName VARCHAR,
  UseState BOOL DEFAULT 'true',
  NoteText VARCHAR
);

CREATE TABLE PlanOne (
  LogID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  PlanName VARCHAR,
  PlanDateTime VARCHAR,
  TargetType INTEGER,
  TargetID VARCHAR,
  UseState BOOL,
  RunDateTime DATETIME,
  PromptMusic VARCHAR,
  PlanMusic VARCHAR,
  EndMusic VARCHAR,
  NoteText VARCHAR,
  Volume INTEGER,
  DefaultVolume BOOL,
  DelayPlayTime INTEGER,
  RepeatTime INTEGER,
  PlaySource INTEGER,
  MicrophoneSource VARCHAR,
  PlayMicrophoneTime INTEGER
);

CREATE TABLE PlanDay (
  LogID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  PlanName VARCHAR,
  StartDate VARCHAR,
  EndDate VARCHAR,
  PlanTime VARCHAR,
  TargetType INTEGER,
  TargetID VARCHAR,
  UseState BOOL,
  RunDateTime DATETIME,
  PromptMusic VARCHAR,
  PlanMusic VARCHAR,
  EndMusic VARCHAR,
  OnSaturday BOOL,
  OnSunday BOOL,
  NoteText VARCHAR,
  Volume INTEGER,
  DefaultVolume BOOL,
  DelayPlayTime INTEGER,
  RepeatTime INTEGER,
  PlaySource INTEGER,
  MicrophoneSource VARCHAR,
  PlayMicrophoneTime INTEGER,
  OnMonday BOOL,
  OnTuesday BOOL,
  OnWednesday BOOL,
  OnThursday BOOL,
  OnFriday BOOL
);

CREATE TABLE PlanMonthy (
  LogID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  PlanName VARCHAR,
  PlanDateTime VARCHAR,
  TargetType INTEGER,
  TargetID VARCHAR,
  UseState BOOL,
  RunDateTime DATETIME,
  PromptMusic VARCHAR,
  PlanMusic VARCHAR,
  EndMusic VARCHAR,
  NoteText VARCHAR,
  Volume INTEGER,
  DefaultVolume BOOL,
  DelayPlayTime INTEGER,
  RepeatTime INTEGER,
  PlaySource INTEGER,
  MicrophoneSource VARCHAR,
  PlayMicrophoneTime INTEGER,
  RunDay VARCHAR,
  StartDate VARCHAR,
  EndDate VARCHAR
);

CREATE TABLE PlanToday (
  LogID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  PlanName VARCHAR,
  PlanDateTime VARCHAR,
  TargetType INTEGER,
  TargetID VARCHAR,
  UseState BOOL,
  RunDateTime DATETIME,
  PromptMusic VARCHAR,
  PlanMusic VARCHAR,
  EndMusic VARCHAR,
  NoteText VARCHAR,
  Volume INTEGER,
  DefaultVolume BOOL,
  DelayPlayTime INTEGER,
  RepeatTime INTEGER,
  PlaySource INTEGER,
  MicrophoneSource VARCHAR,
  PlayMicrophoneTime INTEGER
);

CREATE TABLE PlanNow (
  LogID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  PlanName VARCHAR,
  TargetType INTEGER,
  TargetID VARCHAR,
  RunDateTime DATETIME,
  PromptMusic VARCHAR,
  PlanMusic VARCHAR,
  EndMusic VARCHAR,
  NoteText VARCHAR,
  Volume INTEGER,
  DefaultVolume BOOL,
  DelayPlayTime INTEGER,
  RepeatTime INTEGER,
  PlaySource INTEGER,
  MicrophoneSource VARCHAR,
  PlayMicrophoneTime INTEGER
);

-- The sixteen broadcast groups "01" to "16".
INSERT INTO GroupInfo (GroupID, Name, NoteText) VALUES
  ('01', 'Group 01', ''), ('02', 'Group 02', ''), ('03', 'Group 03', ''), ('04', 'Group 04', ''),
  ('05', 'Group 05', ''), ('06', 'Group 06', ''), ('07', 'Group 07', ''), ('08', 'Group 08', ''),
  ('09', 'Group 09', ''), ('10', 'Group 10', ''), ('11', 'Group 11', ''), ('12', 'Group 12', ''),
  ('13', 'Group 13', ''), ('14', 'Group 14', ''), ('15', 'Group 15', ''), ('16', 'Group 16', '');

-- The PBX account, not in use until the operator fills it in.
INSERT INTO PBXInfo (ServerIP, ServerPort, UserName, UserPassword, UseState, IntervalTime, NoteText,
                     IvrInspect, IvrPassword, PromptMusic, EndMusic, Volume, DefaultVolume)
  VALUES ('', 5060, '', '', 'false', 120, '', 'false', '', '', '', 35, 'true');
