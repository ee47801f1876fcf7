<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW" sourcelanguage="en">
<context>
    <name>ATASheet</name>
    <message>
        <source>ATA Set.</source>
        <comment>spSkinGroupBox40</comment>
        <translation>ATA廣播設定</translation>
    </message>
    <message>
        <source>Login ID:</source>
        <comment>spSkinLabel69</comment>
        <translation>登入帳號:</translation>
    </message>
    <message>
        <source>Password:</source>
        <comment>spSkinLabel79</comment>
        <translation>登入密碼:</translation>
    </message>
    <message>
        <source>ATA Name:</source>
        <comment>spSkinLabel74</comment>
        <translation>廣播點名稱:</translation>
    </message>
    <message>
        <source>Presage Tone:</source>
        <comment>spSkinLabel77</comment>
        <translation>廣播前奏音:</translation>
    </message>
    <message>
        <source>Terminate Tone:</source>
        <comment>spSkinLabel78</comment>
        <translation>廣播結束音:</translation>
    </message>
    <message>
        <source>Enable:</source>
        <comment>spSkinLabel75</comment>
        <translation>啟用:</translation>
    </message>
    <message>
        <source>Remark:</source>
        <comment>spSkinLabel76</comment>
        <translation>備註:</translation>
    </message>
    <message>
        <source>Broadcast. Vol.</source>
        <comment>spSkinGroupBox41</comment>
        <translation>廣播點音量</translation>
    </message>
    <message>
        <source>Default Vol.</source>
        <comment>spSkinRadioButton39</comment>
        <translation>預設音量</translation>
    </message>
    <message>
        <source>Setting Vol.</source>
        <comment>spSkinRadioButton40</comment>
        <translation>指定音量</translation>
    </message>
    <message>
        <source>Add</source>
        <comment>spSkinButton58</comment>
        <translation>新增</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>spSkinButton63</comment>
        <translation>修改</translation>
    </message>
    <message>
        <source>Save</source>
        <comment>spSkinButton59</comment>
        <translation>儲存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton61</comment>
        <translation>取消</translation>
    </message>
    <message>
        <source>Delete</source>
        <comment>spSkinButton62</comment>
        <translation>刪除資料</translation>
    </message>
    <message>
        <source>Refresh</source>
        <comment>spSkinButton60</comment>
        <translation>更新資料</translation>
    </message>
    <message>
        <source>Reports of ATA</source>
        <comment>spSkinGroupBox42</comment>
        <translation>廣播點資訊列表</translation>
    </message>
    <message>
        <source>Show</source>
        <comment>ShowAtaPasswordBox</comment>
        <translation>顯示</translation>
    </message>
</context>
<context>
    <name>BroadcastLogSheet</name>
    <message>
        <source>Broadcast Record</source>
        <comment>spSkinGroupBox46</comment>
        <translation>廣播紀錄</translation>
    </message>
    <message>
        <source>Delete Record</source>
        <comment>spSkinButton75</comment>
        <translation>清除紀錄</translation>
    </message>
    <message>
        <source>Refresh</source>
        <comment>spSkinButton65</comment>
        <translation>更新資料</translation>
    </message>
    <message>
        <source>Export Record</source>
        <comment>spSkinButton66</comment>
        <translation>匯出紀錄</translation>
    </message>
</context>
<context>
    <name>DeviceGroupSheet</name>
    <message>
        <source>Group Broad:</source>
        <comment>spSkinLabel12</comment>
        <translation>廣播群組:</translation>
    </message>
    <message>
        <source>Stations on the group</source>
        <comment>spSkinListBox1</comment>
        <translation>群組廣播點</translation>
    </message>
    <message>
        <source>Available Stations</source>
        <comment>spSkinListBox2</comment>
        <translation>可選廣播點</translation>
    </message>
</context>
<context>
    <name>DeviceListSheet</name>
    <message>
        <source>Station Settle</source>
        <comment>spSkinGroupBox4</comment>
        <translation>廣播點建立</translation>
    </message>
    <message>
        <source>Reports of Station</source>
        <comment>spSkinGroupBox3</comment>
        <translation>廣播點資訊列表</translation>
    </message>
    <message>
        <source>Login ID:</source>
        <comment>spSkinLabel9</comment>
        <translation>登入帳號:</translation>
    </message>
    <message>
        <source>Password:</source>
        <comment>spSkinLabel11</comment>
        <translation>登入密碼:</translation>
    </message>
    <message>
        <source>Station Name:</source>
        <comment>spSkinLabel10</comment>
        <translation>廣播點名稱:</translation>
    </message>
    <message>
        <source>Enable:</source>
        <comment>spSkinLabel13</comment>
        <translation>啟用:</translation>
    </message>
    <message>
        <source>Remark:</source>
        <comment>spSkinLabel14</comment>
        <translation>備註:</translation>
    </message>
    <message>
        <source>Default Vol.:</source>
        <comment>spSkinLabel43</comment>
        <translation>預設音量:</translation>
    </message>
    <message>
        <source>Add</source>
        <comment>spSkinButton12</comment>
        <translation>新增</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>spSkinButton17</comment>
        <translation>修改</translation>
    </message>
    <message>
        <source>Save</source>
        <comment>spSkinButton13</comment>
        <translation>儲存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton15</comment>
        <translation>取消</translation>
    </message>
    <message>
        <source>Delete</source>
        <comment>spSkinButton16</comment>
        <translation>刪除資料</translation>
    </message>
    <message>
        <source>Refresh</source>
        <comment>spSkinButton14</comment>
        <translation>更新資料</translation>
    </message>
    <message>
        <source>Show</source>
        <comment>ShowPasswordBox</comment>
        <translation>顯示</translation>
    </message>
</context>
<context>
    <name>DirectBroadcastDeviceSheet</name>
    <message>
        <source>Push the icon to broadcast.</source>
        <comment>spSkinLabel16</comment>
        <translation>請按下麥克風圖示進行廣播</translation>
    </message>
    <message>
        <source>Presage Tone:</source>
        <comment>spSkinStdLabel4</comment>
        <translation>廣播前奏音:</translation>
    </message>
    <message>
        <source>Terminate Tone:</source>
        <comment>spSkinStdLabel1</comment>
        <translation>廣播結束音:</translation>
    </message>
    <message>
        <source>Broadcast. Vol.</source>
        <comment>spSkinGroupBox20</comment>
        <translation>廣播點音量</translation>
    </message>
    <message>
        <source>Default Vol.</source>
        <comment>spSkinRadioButton7</comment>
        <translation>預設音量</translation>
    </message>
    <message>
        <source>Setting Vol.</source>
        <comment>spSkinRadioButton8</comment>
        <translation>指定音量</translation>
    </message>
    <message>
        <source>Object:</source>
        <comment>spSkinStdLabel50</comment>
        <translation>廣播對象:</translation>
    </message>
    <message>
        <source>Keep data after broadcasting.</source>
        <comment>spSkinCheckBox29</comment>
        <translation>保留所選廣播點資料</translation>
    </message>
    <message>
        <source>Prompt Beep Tone</source>
        <comment>spSkinCheckBox43</comment>
        <translation>接通提示音</translation>
    </message>
    <message>
        <source>Single</source>
        <comment>RzButton1</comment>
        <translation>單選</translation>
    </message>
    <message>
        <source>Multiple</source>
        <comment>RzButton2</comment>
        <translation>多選</translation>
    </message>
    <message>
        <source>Select All</source>
        <comment>Button2</comment>
        <translation>全選</translation>
    </message>
    <message>
        <source>Deselect All</source>
        <comment>Button3</comment>
        <translation>全不選</translation>
    </message>
    <message>
        <source>Available Stations</source>
        <comment>spSkinGroupBox17</comment>
        <translation>可用廣播點</translation>
    </message>
</context>
<context>
    <name>DirectBroadcastSheet</name>
    <message>
        <source>Push the icon to broadcast.</source>
        <comment>spSkinLabel17</comment>
        <translation>請按下麥克風圖示進行廣播</translation>
    </message>
    <message>
        <source>Presage Tone:</source>
        <comment>spSkinStdLabel2</comment>
        <translation>廣播前奏音:</translation>
    </message>
    <message>
        <source>Terminate Tone:</source>
        <comment>spSkinStdLabel3</comment>
        <translation>廣播結束音:</translation>
    </message>
    <message>
        <source>Broadcast. Vol.</source>
        <comment>spSkinGroupBox21</comment>
        <translation>廣播點音量</translation>
    </message>
    <message>
        <source>Default Vol.</source>
        <comment>spSkinRadioButton9</comment>
        <translation>預設音量</translation>
    </message>
    <message>
        <source>Setting Vol.</source>
        <comment>spSkinRadioButton10</comment>
        <translation>指定音量</translation>
    </message>
    <message>
        <source>Group Broad.:</source>
        <comment>spSkinStdLabel51</comment>
        <translation>廣播群組:</translation>
    </message>
    <message>
        <source>Available Stations on the group</source>
        <comment>spSkinGroupBox9</comment>
        <translation>群組可用廣播點</translation>
    </message>
    <message>
        <source>Single</source>
        <comment>RzButton3</comment>
        <translation>單選</translation>
    </message>
    <message>
        <source>Multiple</source>
        <comment>RzButton4</comment>
        <translation>多選</translation>
    </message>
    <message>
        <source>Select All</source>
        <comment>Button4</comment>
        <translation>全選</translation>
    </message>
    <message>
        <source>Deselect All</source>
        <comment>Button5</comment>
        <translation>全不選</translation>
    </message>
    <message>
        <source>Keep data after broadcasting.</source>
        <comment>spSkinCheckBox28</comment>
        <translation>保留所選廣播點資料</translation>
    </message>
    <message>
        <source>Prompt Beep Tone</source>
        <comment>spSkinCheckBox44</comment>
        <translation>接通提示音</translation>
    </message>
    <message>
        <source>Groups</source>
        <comment>spSkinGroupBox8</comment>
        <translation>群組</translation>
    </message>
</context>
<context>
    <name>EqWarningSheet</name>
    <message>
        <source>Warning Path:</source>
        <comment>spSkinLabel82</comment>
        <translation>預警檔路徑:</translation>
    </message>
    <message>
        <source>Alarm File:</source>
        <comment>spSkinLabel81</comment>
        <translation>警報音:</translation>
    </message>
    <message>
        <source>Group Broad:</source>
        <comment>spSkinLabel84</comment>
        <translation>廣播群組:</translation>
    </message>
    <message>
        <source>Enable:</source>
        <comment>spSkinLabel83</comment>
        <translation>啟用:</translation>
    </message>
    <message>
        <source>Presence</source>
        <comment>spSkinLabel85</comment>
        <translation>連線</translation>
    </message>
    <message>
        <source>Absence</source>
        <comment>spSkinLabel85</comment>
        <translation>未連線</translation>
    </message>
    <message>
        <source>Monday</source>
        <comment>spSkinCheckBox37</comment>
        <translation>星期一</translation>
    </message>
    <message>
        <source>Tuesday</source>
        <comment>spSkinCheckBox38</comment>
        <translation>星期二</translation>
    </message>
    <message>
        <source>Wednesday</source>
        <comment>spSkinCheckBox39</comment>
        <translation>星期三</translation>
    </message>
    <message>
        <source>Thursday</source>
        <comment>spSkinCheckBox40</comment>
        <translation>星期四</translation>
    </message>
    <message>
        <source>Friday</source>
        <comment>spSkinCheckBox41</comment>
        <translation>星期五</translation>
    </message>
    <message>
        <source>Saturday</source>
        <comment>spSkinCheckBox35</comment>
        <translation>星期六</translation>
    </message>
    <message>
        <source>Sunday</source>
        <comment>spSkinCheckBox36</comment>
        <translation>星期日</translation>
    </message>
    <message>
        <source>Active Time:</source>
        <comment>spSkinLabel86</comment>
        <translation>啟用時段:</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>spSkinButton77</comment>
        <translation>修改</translation>
    </message>
    <message>
        <source>Save</source>
        <comment>spSkinButton78</comment>
        <translation>儲存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton79</comment>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>FilePicker</name>
    <message>
        <source>File</source>
        <translation>檔案</translation>
    </message>
    <message>
        <source>%1 audio</source>
        <translation>%1 音檔</translation>
    </message>
    <message>
        <source>%1 file</source>
        <translation>%1 檔案</translation>
    </message>
</context>
<context>
    <name>LoginSheet</name>
    <message>
        <source>User ID:</source>
        <comment>spSkinStdLabel5</comment>
        <translation>帳號:</translation>
    </message>
    <message>
        <source>Password:</source>
        <comment>spSkinStdLabel6</comment>
        <translation>密碼:</translation>
    </message>
    <message>
        <source>LOGIN</source>
        <comment>spSkinButton4</comment>
        <translation>登入</translation>
    </message>
</context>
<context>
    <name>NTPSheet</name>
    <message>
        <source>Primary Server:</source>
        <comment>spSkinLabel89</comment>
        <translation>主時鐘:</translation>
    </message>
    <message>
        <source>Secondary Server:</source>
        <comment>spSkinLabel88</comment>
        <translation>副時鐘:</translation>
    </message>
    <message>
        <source>Synchronism(1~240h):</source>
        <comment>spSkinLabel91</comment>
        <translation>對時週期(1~240h):</translation>
    </message>
    <message>
        <source>Enable:</source>
        <comment>spSkinLabel90</comment>
        <translation>啟用:</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>spSkinButton80</comment>
        <translation>修改</translation>
    </message>
    <message>
        <source>Save</source>
        <comment>spSkinButton81</comment>
        <translation>儲存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton82</comment>
        <translation>取消</translation>
    </message>
    <message>
        <source>Last Updated On:</source>
        <comment>spSkinLabel92</comment>
        <translation>上次校時的時間:</translation>
    </message>
</context>
<context>
    <name>P2PSheet</name>
    <message>
        <source>Peer-to-Peer Set.</source>
        <comment>spSkinGroupBox37</comment>
        <translation>點對點廣播設定</translation>
    </message>
    <message>
        <source>Peer IP:</source>
        <comment>spSkinLabel67</comment>
        <translation>廣播點IP:</translation>
    </message>
    <message>
        <source>Peer Name:</source>
        <comment>spSkinLabel68</comment>
        <translation>廣播點名稱:</translation>
    </message>
    <message>
        <source>Presage Tone:</source>
        <comment>spSkinLabel72</comment>
        <translation>廣播前奏音:</translation>
    </message>
    <message>
        <source>Terminate Tone:</source>
        <comment>spSkinLabel73</comment>
        <translation>廣播結束音:</translation>
    </message>
    <message>
        <source>Enable:</source>
        <comment>spSkinLabel70</comment>
        <translation>啟用:</translation>
    </message>
    <message>
        <source>Remark:</source>
        <comment>spSkinLabel71</comment>
        <translation>備註:</translation>
    </message>
    <message>
        <source>Broadcast. Vol.</source>
        <comment>spSkinGroupBox39</comment>
        <translation>廣播點音量</translation>
    </message>
    <message>
        <source>Default Vol.</source>
        <comment>spSkinRadioButton37</comment>
        <translation>預設音量</translation>
    </message>
    <message>
        <source>Setting Vol.</source>
        <comment>spSkinRadioButton38</comment>
        <translation>指定音量</translation>
    </message>
    <message>
        <source>Add</source>
        <comment>spSkinButton52</comment>
        <translation>新增</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>spSkinButton57</comment>
        <translation>修改</translation>
    </message>
    <message>
        <source>Save</source>
        <comment>spSkinButton53</comment>
        <translation>儲存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton55</comment>
        <translation>取消</translation>
    </message>
    <message>
        <source>Delete</source>
        <comment>spSkinButton56</comment>
        <translation>刪除資料</translation>
    </message>
    <message>
        <source>Refresh</source>
        <comment>spSkinButton54</comment>
        <translation>更新資料</translation>
    </message>
    <message>
        <source>Reports of Peer</source>
        <comment>spSkinGroupBox38</comment>
        <translation>廣播點資訊列表</translation>
    </message>
</context>
<context>
    <name>PBXInfoSheet</name>
    <message>
        <source>UnRegister</source>
        <comment>spSkinLabel25</comment>
        <translation>未註冊</translation>
    </message>
    <message>
        <source>Regist.PBX Information</source>
        <comment>spSkinGroupBox19</comment>
        <translation>登入PBX資料</translation>
    </message>
    <message>
        <source>Regist. PBX:</source>
        <comment>spSkinLabel48</comment>
        <translation>登入PBX:</translation>
    </message>
    <message>
        <source>PBX IP:</source>
        <comment>spSkinLabel44</comment>
        <translation>PBX主機IP:</translation>
    </message>
    <message>
        <source>PBX Port:</source>
        <comment>spSkinLabel46</comment>
        <translation>PBX主機Port:</translation>
    </message>
    <message>
        <source>Regist. Expire (sec.):</source>
        <comment>spSkinLabel49</comment>
        <translation>登入週期時間:</translation>
    </message>
    <message>
        <source>Ext. User ID:</source>
        <comment>spSkinLabel45</comment>
        <translation>分機帳號:</translation>
    </message>
    <message>
        <source>Ext. Password:</source>
        <comment>spSkinLabel47</comment>
        <translation>分機密碼:</translation>
    </message>
    <message>
        <source>IVR Information</source>
        <comment>spSkinGroupBox18</comment>
        <translation>接入IVR資料</translation>
    </message>
    <message>
        <source>Password Req.:</source>
        <comment>spSkinLabel42</comment>
        <translation>是否驗證密碼:</translation>
    </message>
    <message>
        <source>Password:</source>
        <comment>spSkinLabel40</comment>
        <translation>密碼:</translation>
    </message>
    <message>
        <source>Presage Tone:</source>
        <comment>spSkinLabel38</comment>
        <translation>廣播前奏音:</translation>
    </message>
    <message>
        <source>Terminate Tone:</source>
        <comment>spSkinLabel39</comment>
        <translation>廣播結束音:</translation>
    </message>
    <message>
        <source>Broadcast. Vol.</source>
        <comment>spSkinRadioGroup1</comment>
        <translation>廣播點音量</translation>
    </message>
    <message>
        <source>Default Vol.</source>
        <comment>spSkinRadioButton5</comment>
        <translation>預設音量</translation>
    </message>
    <message>
        <source>Setting Vol.</source>
        <comment>spSkinRadioButton6</comment>
        <translation>指定音量</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>spSkinButton40</comment>
        <translation>修改</translation>
    </message>
    <message>
        <source>Confirm</source>
        <comment>spSkinButton36</comment>
        <translation>儲存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton38</comment>
        <translation>取消</translation>
    </message>
    <message>
        <source>Show</source>
        <comment>ShowPbxPasswordBox</comment>
        <translation>顯示</translation>
    </message>
</context>
<context>
    <name>PlanDaySheet</name>
    <message>
        <source>S.B. Name:</source>
        <comment>spSkinLabel26</comment>
        <translation>排程名稱:</translation>
    </message>
    <message>
        <source>Period:</source>
        <comment>spSkinLabel34</comment>
        <translation>有效期間:</translation>
    </message>
    <message>
        <source>Enable Time:</source>
        <comment>spSkinLabel28</comment>
        <translation>預定時間:</translation>
    </message>
    <message>
        <source>Monday</source>
        <comment>spSkinCheckBox3</comment>
        <translation>星期一</translation>
    </message>
    <message>
        <source>Tuesday</source>
        <comment>spSkinCheckBox10</comment>
        <translation>星期二</translation>
    </message>
    <message>
        <source>Wednesday</source>
        <comment>spSkinCheckBox11</comment>
        <translation>星期三</translation>
    </message>
    <message>
        <source>Thursday</source>
        <comment>spSkinCheckBox12</comment>
        <translation>星期四</translation>
    </message>
    <message>
        <source>Friday</source>
        <comment>spSkinCheckBox13</comment>
        <translation>星期五</translation>
    </message>
    <message>
        <source>Saturday</source>
        <comment>spSkinCheckBox6</comment>
        <translation>星期六</translation>
    </message>
    <message>
        <source>Sunday</source>
        <comment>spSkinCheckBox7</comment>
        <translation>星期日</translation>
    </message>
    <message>
        <source>Broadcast. Object</source>
        <comment>spSkinGroupBox14</comment>
        <translation>廣播對象</translation>
    </message>
    <message>
        <source>Group:</source>
        <comment>spSkinRadioButton3</comment>
        <translation>群組:</translation>
    </message>
    <message>
        <source>Station:</source>
        <comment>spSkinRadioButton4</comment>
        <translation>單點:</translation>
    </message>
    <message>
        <source>Presage Tone:</source>
        <comment>spSkinLabel27</comment>
        <translation>排程前奏音:</translation>
    </message>
    <message>
        <source>Terminate Tone:</source>
        <comment>spSkinLabel32</comment>
        <translation>排程結束音:</translation>
    </message>
    <message>
        <source>Remark:</source>
        <comment>spSkinLabel30</comment>
        <translation>備註:</translation>
    </message>
    <message>
        <source>Enable:</source>
        <comment>spSkinLabel29</comment>
        <translation>啟用:</translation>
    </message>
    <message>
        <source>Broadcast. Vol.</source>
        <comment>spSkinGroupBox23</comment>
        <translation>廣播點音量</translation>
    </message>
    <message>
        <source>Default Vol.</source>
        <comment>spSkinRadioButton13</comment>
        <translation>預設音量</translation>
    </message>
    <message>
        <source>Setting Vol.</source>
        <comment>spSkinRadioButton14</comment>
        <translation>指定音量</translation>
    </message>
    <message>
        <source>Broadcast. Source</source>
        <comment>RzRadioGroup2</comment>
        <translation>播放來源</translation>
    </message>
    <message>
        <source>Identity Contents</source>
        <comment>spSkinRadioButton17</comment>
        <translation>播放音檔選擇1</translation>
    </message>
    <message>
        <source>Identity Contents2:</source>
        <comment>spSkinStdLabel41</comment>
        <translation>音檔選擇2</translation>
    </message>
    <message>
        <source>Identity Contents3:</source>
        <comment>spSkinStdLabel42</comment>
        <translation>音檔選擇3</translation>
    </message>
    <message>
        <source>Microphone</source>
        <comment>spSkinRadioButton18</comment>
        <translation>音效裝置音源</translation>
    </message>
    <message>
        <source>Pre-silence:</source>
        <comment>spSkinStdLabel13</comment>
        <translation>前置靜音:</translation>
    </message>
    <message>
        <source>seconds(0~999)</source>
        <comment>spSkinStdLabel14</comment>
        <translation>秒(0~999)</translation>
    </message>
    <message>
        <source>Repeat:</source>
        <comment>spSkinStdLabel17</comment>
        <translation>重複次數:</translation>
    </message>
    <message>
        <source>times(0~999)</source>
        <comment>spSkinStdLabel18</comment>
        <translation>次(0~999)</translation>
    </message>
    <message>
        <source>Play Time:</source>
        <comment>spSkinStdLabel15</comment>
        <translation>播放時間:</translation>
    </message>
    <message>
        <source>seconds(1~43200)</source>
        <comment>spSkinStdLabel16</comment>
        <translation>秒(1~43200)</translation>
    </message>
    <message>
        <source>Add</source>
        <comment>spSkinButton29</comment>
        <translation>新增</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>spSkinButton34</comment>
        <translation>修改</translation>
    </message>
    <message>
        <source>Save</source>
        <comment>spSkinButton30</comment>
        <translation>儲存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton32</comment>
        <translation>取消</translation>
    </message>
    <message>
        <source>Delete</source>
        <comment>spSkinButton33</comment>
        <translation>刪除資料</translation>
    </message>
    <message>
        <source>Refresh</source>
        <comment>spSkinButton31</comment>
        <translation>更新資料</translation>
    </message>
    <message>
        <source>Stop Task</source>
        <comment>spSkinButton70</comment>
        <translation>停止執行</translation>
    </message>
    <message>
        <source>Reports of Weeky Schedule Broad.</source>
        <comment>spSkinGroupBox15</comment>
        <translation>周排程列表</translation>
    </message>
</context>
<context>
    <name>PlanMonthySheet</name>
    <message>
        <source>S.B. Name:</source>
        <comment>spSkinLabel55</comment>
        <translation>排程名稱:</translation>
    </message>
    <message>
        <source>Period:</source>
        <comment>spSkinLabel65</comment>
        <translation>有效日期:</translation>
    </message>
    <message>
        <source>Enable Time:</source>
        <comment>spSkinLabel63</comment>
        <translation>預定時間:</translation>
    </message>
    <message>
        <source>Broadcast. Object</source>
        <comment>spSkinGroupBox33</comment>
        <translation>廣播對象</translation>
    </message>
    <message>
        <source>Group:</source>
        <comment>spSkinRadioButton31</comment>
        <translation>群組:</translation>
    </message>
    <message>
        <source>Station:</source>
        <comment>spSkinRadioButton32</comment>
        <translation>單點:</translation>
    </message>
    <message>
        <source>Presage Tone:</source>
        <comment>spSkinLabel56</comment>
        <translation>排程前奏音:</translation>
    </message>
    <message>
        <source>Terminate Tone:</source>
        <comment>spSkinLabel62</comment>
        <translation>排程結束音:</translation>
    </message>
    <message>
        <source>Remark:</source>
        <comment>spSkinLabel61</comment>
        <translation>備註:</translation>
    </message>
    <message>
        <source>Enable:</source>
        <comment>spSkinLabel60</comment>
        <translation>啟用:</translation>
    </message>
    <message>
        <source>Broadcast. Vol.</source>
        <comment>spSkinGroupBox34</comment>
        <translation>廣播點音量</translation>
    </message>
    <message>
        <source>Default Vol.</source>
        <comment>spSkinRadioButton33</comment>
        <translation>預設音量</translation>
    </message>
    <message>
        <source>Setting Vol.</source>
        <comment>spSkinRadioButton34</comment>
        <translation>指定音量</translation>
    </message>
    <message>
        <source>Broadcast. Source</source>
        <comment>RzRadioGroup5</comment>
        <translation>播放來源</translation>
    </message>
    <message>
        <source>Identity Contents1</source>
        <comment>spSkinRadioButton35</comment>
        <translation>播放音檔選擇1</translation>
    </message>
    <message>
        <source>Identity Contents2</source>
        <comment>spSkinStdLabel47</comment>
        <translation>音檔選擇2</translation>
    </message>
    <message>
        <source>Identity Contents3</source>
        <comment>spSkinStdLabel48</comment>
        <translation>音檔選擇3</translation>
    </message>
    <message>
        <source>Microphone</source>
        <comment>spSkinRadioButton36</comment>
        <translation>音效裝置音源</translation>
    </message>
    <message>
        <source>Pre-silence:</source>
        <comment>spSkinStdLabel31</comment>
        <translation>前置靜音:</translation>
    </message>
    <message>
        <source>seconds(0~999)</source>
        <comment>spSkinStdLabel32</comment>
        <translation>秒(0~999)</translation>
    </message>
    <message>
        <source>Repeat:</source>
        <comment>spSkinStdLabel35</comment>
        <translation>重複次數:</translation>
    </message>
    <message>
        <source>times(0~999)</source>
        <comment>spSkinStdLabel36</comment>
        <translation>次(0~999)</translation>
    </message>
    <message>
        <source>Play Time:</source>
        <comment>spSkinStdLabel33</comment>
        <translation>播放時間:</translation>
    </message>
    <message>
        <source>seconds(1~43200)</source>
        <comment>spSkinStdLabel34</comment>
        <translation>秒(1~43200)</translation>
    </message>
    <message>
        <source>Add</source>
        <comment>spSkinButton44</comment>
        <translation>新增</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>spSkinButton49</comment>
        <translation>修改</translation>
    </message>
    <message>
        <source>Save</source>
        <comment>spSkinButton45</comment>
        <translation>儲存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton47</comment>
        <translation>取消</translation>
    </message>
    <message>
        <source>Delete</source>
        <comment>spSkinButton48</comment>
        <translation>刪除資料</translation>
    </message>
    <message>
        <source>Refresh</source>
        <comment>spSkinButton46</comment>
        <translation>更新資料</translation>
    </message>
    <message>
        <source>Stop Task</source>
        <comment>spSkinButton73</comment>
        <translation>停止執行</translation>
    </message>
    <message>
        <source>Reports of Monthy Schedule Broad.</source>
        <comment>spSkinGroupBox35</comment>
        <translation>月排程列表</translation>
    </message>
    <message>
        <source>Day of Month:</source>
        <comment>spSkinLabel59</comment>
        <translation>每月日期:</translation>
    </message>
</context>
<context>
    <name>PlanNowSheet</name>
    <message>
        <source>S.B. Name:</source>
        <comment>spSkinLabel53</comment>
        <translation>排程名稱:</translation>
    </message>
    <message>
        <source>Broadcast. Object</source>
        <comment>spSkinGroupBox29</comment>
        <translation>廣播對象</translation>
    </message>
    <message>
        <source>Group:</source>
        <comment>spSkinRadioButton25</comment>
        <translation>群組:</translation>
    </message>
    <message>
        <source>Station:</source>
        <comment>spSkinRadioButton26</comment>
        <translation>單點:</translation>
    </message>
    <message>
        <source>Presage Tone:</source>
        <comment>spSkinLabel54</comment>
        <translation>排程前奏音:</translation>
    </message>
    <message>
        <source>Terminate Tone:</source>
        <comment>spSkinLabel58</comment>
        <translation>排程結束音:</translation>
    </message>
    <message>
        <source>Remark:</source>
        <comment>spSkinLabel57</comment>
        <translation>備註:</translation>
    </message>
    <message>
        <source>Broadcast. Vol.</source>
        <comment>spSkinGroupBox30</comment>
        <translation>廣播點音量</translation>
    </message>
    <message>
        <source>Default Vol.</source>
        <comment>spSkinRadioButton27</comment>
        <translation>預設音量</translation>
    </message>
    <message>
        <source>Setting Vol.</source>
        <comment>spSkinRadioButton28</comment>
        <translation>指定音量</translation>
    </message>
    <message>
        <source>Broadcast. Source</source>
        <comment>RzRadioGroup4</comment>
        <translation>播放來源</translation>
    </message>
    <message>
        <source>Identity Contents1</source>
        <comment>spSkinRadioButton29</comment>
        <translation>播放音檔選擇1</translation>
    </message>
    <message>
        <source>Identity Contents2</source>
        <comment>spSkinStdLabel45</comment>
        <translation>音檔選擇2</translation>
    </message>
    <message>
        <source>Identity Contents3</source>
        <comment>spSkinStdLabel46</comment>
        <translation>音檔選擇3</translation>
    </message>
    <message>
        <source>Microphone</source>
        <comment>spSkinRadioButton30</comment>
        <translation>音效裝置音源</translation>
    </message>
    <message>
        <source>Pre-silence:</source>
        <comment>spSkinStdLabel25</comment>
        <translation>前置靜音:</translation>
    </message>
    <message>
        <source>seconds(0~999)</source>
        <comment>spSkinStdLabel26</comment>
        <translation>秒(0~999)</translation>
    </message>
    <message>
        <source>Repeat:</source>
        <comment>spSkinStdLabel29</comment>
        <translation>重複次數:</translation>
    </message>
    <message>
        <source>times(0~999)</source>
        <comment>spSkinStdLabel30</comment>
        <translation>次(0~999)</translation>
    </message>
    <message>
        <source>Play Time:</source>
        <comment>spSkinStdLabel27</comment>
        <translation>播放時間:</translation>
    </message>
    <message>
        <source>seconds(1~43200)</source>
        <comment>spSkinStdLabel28</comment>
        <translation>秒(1~43200)</translation>
    </message>
    <message>
        <source>Add</source>
        <comment>spSkinButton35</comment>
        <translation>新增</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>spSkinButton43</comment>
        <translation>修改</translation>
    </message>
    <message>
        <source>Save</source>
        <comment>spSkinButton37</comment>
        <translation>儲存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton41</comment>
        <translation>取消</translation>
    </message>
    <message>
        <source>Delete</source>
        <comment>spSkinButton42</comment>
        <translation>刪除資料</translation>
    </message>
    <message>
        <source>Refresh</source>
        <comment>spSkinButton39</comment>
        <translation>更新資料</translation>
    </message>
    <message>
        <source>Stop Task</source>
        <comment>spSkinButton72</comment>
        <translation>停止執行</translation>
    </message>
    <message>
        <source>Reports of Immediately Schedule Broad.</source>
        <comment>spSkinGroupBox31</comment>
        <translation>立即執行排程列表</translation>
    </message>
    <message>
        <source>Restart</source>
        <comment>spSkinButton50</comment>
        <translation>重新執行</translation>
    </message>
</context>
<context>
    <name>PlanOneSheet</name>
    <message>
        <source>S.B. Name:</source>
        <comment>spSkinLabel15</comment>
        <translation>排程名稱:</translation>
    </message>
    <message>
        <source>Enable Time:</source>
        <comment>spSkinLabel20</comment>
        <translation>預定時間:</translation>
    </message>
    <message>
        <source>Broadcast. Object</source>
        <comment>spSkinGroupBox12</comment>
        <translation>廣播對象</translation>
    </message>
    <message>
        <source>Group:</source>
        <comment>spSkinRadioButton1</comment>
        <translation>群組:</translation>
    </message>
    <message>
        <source>Station:</source>
        <comment>spSkinRadioButton2</comment>
        <translation>單點:</translation>
    </message>
    <message>
        <source>Presage Tone:</source>
        <comment>spSkinLabel19</comment>
        <translation>排程前奏音:</translation>
    </message>
    <message>
        <source>Terminate Tone:</source>
        <comment>spSkinLabel24</comment>
        <translation>排程結束音:</translation>
    </message>
    <message>
        <source>Remark:</source>
        <comment>spSkinLabel22</comment>
        <translation>備註:</translation>
    </message>
    <message>
        <source>Enable:</source>
        <comment>spSkinLabel21</comment>
        <translation>啟用:</translation>
    </message>
    <message>
        <source>Broadcast. Vol.</source>
        <comment>spSkinGroupBox22</comment>
        <translation>廣播點音量</translation>
    </message>
    <message>
        <source>Default Vol.</source>
        <comment>spSkinRadioButton11</comment>
        <translation>預設音量</translation>
    </message>
    <message>
        <source>Setting Vol.</source>
        <comment>spSkinRadioButton12</comment>
        <translation>指定音量</translation>
    </message>
    <message>
        <source>Broadcast. Source</source>
        <comment>RzRadioGroup1</comment>
        <translation>播放來源</translation>
    </message>
    <message>
        <source>Identity Contents1</source>
        <comment>spSkinRadioButton15</comment>
        <translation>播放音檔選擇1</translation>
    </message>
    <message>
        <source>Identity Contents2</source>
        <comment>spSkinStdLabel39</comment>
        <translation>音檔選擇2</translation>
    </message>
    <message>
        <source>Identity Contents3</source>
        <comment>spSkinStdLabel40</comment>
        <translation>音檔選擇3</translation>
    </message>
    <message>
        <source>Microphone</source>
        <comment>spSkinRadioButton16</comment>
        <translation>音效裝置音源</translation>
    </message>
    <message>
        <source>Pre-silence:</source>
        <comment>spSkinStdLabel7</comment>
        <translation>前置靜音:</translation>
    </message>
    <message>
        <source>seconds(0~999)</source>
        <comment>spSkinStdLabel8</comment>
        <translation>秒(0~999)</translation>
    </message>
    <message>
        <source>Repeat:</source>
        <comment>spSkinStdLabel11</comment>
        <translation>重複次數:</translation>
    </message>
    <message>
        <source>times(0~999)</source>
        <comment>spSkinStdLabel12</comment>
        <translation>次(0~999)</translation>
    </message>
    <message>
        <source>Play Time:</source>
        <comment>spSkinStdLabel9</comment>
        <translation>播放時間:</translation>
    </message>
    <message>
        <source>seconds(1~43200)</source>
        <comment>spSkinStdLabel10</comment>
        <translation>秒(1~43200)</translation>
    </message>
    <message>
        <source>Add</source>
        <comment>spSkinButton23</comment>
        <translation>新增</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>spSkinButton28</comment>
        <translation>修改</translation>
    </message>
    <message>
        <source>Save</source>
        <comment>spSkinButton24</comment>
        <translation>儲存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton26</comment>
        <translation>取消</translation>
    </message>
    <message>
        <source>Delete</source>
        <comment>spSkinButton27</comment>
        <translation>刪除資料</translation>
    </message>
    <message>
        <source>Refresh</source>
        <comment>spSkinButton25</comment>
        <translation>更新資料</translation>
    </message>
    <message>
        <source>Stop Task</source>
        <comment>spSkinButton69</comment>
        <translation>停止執行</translation>
    </message>
    <message>
        <source>Reports of Fixed Date Schedule Broad.</source>
        <comment>spSkinGroupBox11</comment>
        <translation>特定日排程列表</translation>
    </message>
</context>
<context>
    <name>PlanSummarySheet</name>
    <message>
        <source>Schedule Summary</source>
        <comment>spSkinGroupBox47</comment>
        <translation>排程總覽</translation>
    </message>
    <message>
        <source>Refresh</source>
        <comment>spSkinButton74</comment>
        <translation>更新資料</translation>
    </message>
</context>
<context>
    <name>PlanTodaySheet</name>
    <message>
        <source>S.B. Name:</source>
        <comment>spSkinLabel23</comment>
        <translation>排程名稱:</translation>
    </message>
    <message>
        <source>Enable Time:</source>
        <comment>spSkinLabel36</comment>
        <translation>預定時間:</translation>
    </message>
    <message>
        <source>Broadcast. Object</source>
        <comment>spSkinGroupBox25</comment>
        <translation>廣播對象</translation>
    </message>
    <message>
        <source>Group:</source>
        <comment>spSkinRadioButton19</comment>
        <translation>群組:</translation>
    </message>
    <message>
        <source>Station:</source>
        <comment>spSkinRadioButton20</comment>
        <translation>單點:</translation>
    </message>
    <message>
        <source>Presage Tone:</source>
        <comment>spSkinLabel31</comment>
        <translation>排程前奏音:</translation>
    </message>
    <message>
        <source>Terminate Tone:</source>
        <comment>spSkinLabel52</comment>
        <translation>排程結束音:</translation>
    </message>
    <message>
        <source>Remark:</source>
        <comment>spSkinLabel51</comment>
        <translation>備註:</translation>
    </message>
    <message>
        <source>Enable:</source>
        <comment>spSkinLabel37</comment>
        <translation>啟用:</translation>
    </message>
    <message>
        <source>Broadcast. Vol.</source>
        <comment>spSkinGroupBox26</comment>
        <translation>廣播點音量</translation>
    </message>
    <message>
        <source>Default Vol.</source>
        <comment>spSkinRadioButton21</comment>
        <translation>預設音量</translation>
    </message>
    <message>
        <source>Setting Vol.</source>
        <comment>spSkinRadioButton22</comment>
        <translation>指定音量</translation>
    </message>
    <message>
        <source>Broadcast. Source</source>
        <comment>RzRadioGroup3</comment>
        <translation>播放來源</translation>
    </message>
    <message>
        <source>Identity Contents1</source>
        <comment>spSkinRadioButton23</comment>
        <translation>播放音檔選擇1</translation>
    </message>
    <message>
        <source>Identity Contents2</source>
        <comment>spSkinStdLabel43</comment>
        <translation>音檔選擇2</translation>
    </message>
    <message>
        <source>Identity Contents3</source>
        <comment>spSkinStdLabel44</comment>
        <translation>音檔選擇3</translation>
    </message>
    <message>
        <source>Microphone</source>
        <comment>spSkinRadioButton24</comment>
        <translation>音效裝置音源</translation>
    </message>
    <message>
        <source>Pre-silence:</source>
        <comment>spSkinStdLabel19</comment>
        <translation>前置靜音:</translation>
    </message>
    <message>
        <source>seconds(0~999)</source>
        <comment>spSkinStdLabel20</comment>
        <translation>秒(0~999)</translation>
    </message>
    <message>
        <source>Repeat:</source>
        <comment>spSkinStdLabel23</comment>
        <translation>重複次數:</translation>
    </message>
    <message>
        <source>times(0~999)</source>
        <comment>spSkinStdLabel24</comment>
        <translation>次(0~999)</translation>
    </message>
    <message>
        <source>Play Time:</source>
        <comment>spSkinStdLabel21</comment>
        <translation>播放時間:</translation>
    </message>
    <message>
        <source>seconds(1~43200)</source>
        <comment>spSkinStdLabel22</comment>
        <translation>秒(1~43200)</translation>
    </message>
    <message>
        <source>Add</source>
        <comment>spSkinButton5</comment>
        <translation>新增</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>spSkinButton22</comment>
        <translation>修改</translation>
    </message>
    <message>
        <source>Save</source>
        <comment>spSkinButton18</comment>
        <translation>儲存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton20</comment>
        <translation>取消</translation>
    </message>
    <message>
        <source>Delete</source>
        <comment>spSkinButton21</comment>
        <translation>刪除資料</translation>
    </message>
    <message>
        <source>Refresh</source>
        <comment>spSkinButton19</comment>
        <translation>更新資料</translation>
    </message>
    <message>
        <source>Stop Task</source>
        <comment>spSkinButton71</comment>
        <translation>停止執行</translation>
    </message>
    <message>
        <source>Reports of Today Schedule Broad.</source>
        <comment>spSkinGroupBox27</comment>
        <translation>當日排程列表</translation>
    </message>
</context>
<context>
    <name>QAbstractFileIconProvider</name>
    <message>
        <source>Folder</source>
        <comment>All other platforms</comment>
        <translation>資料夾</translation>
    </message>
    <message>
        <source>Shortcut</source>
        <comment>All other platforms</comment>
        <translation>捷徑</translation>
    </message>
    <message>
        <source>Drive</source>
        <translation>磁碟機</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
</context>
<context>
    <name>QLineEdit</name>
    <message>
        <source>&amp;Undo</source>
        <translation>復原</translation>
    </message>
    <message>
        <source>&amp;Redo</source>
        <translation>重做</translation>
    </message>
    <message>
        <source>Cu&amp;t</source>
        <translation>剪下</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>複製</translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation>貼上</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>刪除</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>全選</translation>
    </message>
</context>
<context>
    <name>QPlatformTheme</name>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>關閉</translation>
    </message>
</context>
<context>
    <name>QWidgetTextControl</name>
    <message>
        <source>&amp;Undo</source>
        <translation>復原</translation>
    </message>
    <message>
        <source>&amp;Redo</source>
        <translation>重做</translation>
    </message>
    <message>
        <source>Cu&amp;t</source>
        <translation>剪下</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>複製</translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation>貼上</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>刪除</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>全選</translation>
    </message>
</context>
<context>
    <name>StationMonitorSheet</name>
    <message>
        <source>Station Monitor</source>
        <comment>spSkinGroupBox36</comment>
        <translation>設備看台</translation>
    </message>
</context>
<context>
    <name>StationSelectorheet</name>
    <message>
        <source>Confirm</source>
        <comment>spSkinButton67</comment>
        <translation>確定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton68</comment>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>SysParameterSheet</name>
    <message>
        <source>Local IP:</source>
        <comment>spSkinLabel1</comment>
        <translation>本機IP:</translation>
    </message>
    <message>
        <source>Local Port:</source>
        <comment>spSkinLabel2</comment>
        <translation>本機Port:</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>spSkinButton1</comment>
        <translation>修改</translation>
    </message>
    <message>
        <source>Confirm</source>
        <comment>spSkinButton2</comment>
        <translation>確定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton3</comment>
        <translation>取消</translation>
    </message>
    <message>
        <source>Input Volume Adjustment</source>
        <comment>spSkinGroupBox5</comment>
        <translation>輸入音量調整</translation>
    </message>
    <message>
        <source>Microphone Source:</source>
        <comment>spSkinLabel41</comment>
        <translation>音效裝置選擇:</translation>
    </message>
    <message>
        <source>Volume:</source>
        <comment>spSkinLabel50</comment>
        <translation>音量:</translation>
    </message>
    <message>
        <source>Default Microphone Adjustment</source>
        <comment>spSkinGroupBox43</comment>
        <translation>麥克風主音源選擇</translation>
    </message>
    <message>
        <source>Default Microphone Source:</source>
        <comment>spSkinLabel80</comment>
        <translation>音效裝置選擇:</translation>
    </message>
    <message>
        <source>View Toolbar</source>
        <comment>spSkinGroupBox45</comment>
        <translation>顯示工具列</translation>
    </message>
    <message>
        <source>Setting</source>
        <comment>spSkinCheckBox18</comment>
        <translation>系統設定</translation>
    </message>
    <message>
        <source>Immediately Schedule</source>
        <comment>spSkinCheckBox19</comment>
        <translation>立即執行排程</translation>
    </message>
    <message>
        <source>Today Schedule</source>
        <comment>spSkinCheckBox20</comment>
        <translation>當日排程</translation>
    </message>
    <message>
        <source>Fixed Date Schedule</source>
        <comment>spSkinCheckBox21</comment>
        <translation>特定日排程</translation>
    </message>
    <message>
        <source>Weeky Schedule</source>
        <comment>spSkinCheckBox22</comment>
        <translation>周排程</translation>
    </message>
    <message>
        <source>Monthy Schedule</source>
        <comment>spSkinCheckBox23</comment>
        <translation>月排程</translation>
    </message>
    <message>
        <source>Station Broad.</source>
        <comment>spSkinCheckBox24</comment>
        <translation>單點廣播</translation>
    </message>
    <message>
        <source>Group Broad.</source>
        <comment>spSkinCheckBox25</comment>
        <translation>群組廣播</translation>
    </message>
    <message>
        <source>Cut All broadcasting</source>
        <comment>spSkinCheckBox26</comment>
        <translation>切斷線上廣播</translation>
    </message>
    <message>
        <source>Logout</source>
        <comment>spSkinCheckBox27</comment>
        <translation>登出</translation>
    </message>
    <message>
        <source>Language</source>
        <comment>spSkinGroupBox48</comment>
        <translation>語言選擇</translation>
    </message>
    <message>
        <source>System</source>
        <comment>spSkinCheckBox30</comment>
        <translation>自動</translation>
    </message>
    <message>
        <source>Chinese</source>
        <comment>spSkinCheckBox31</comment>
        <translation>中文</translation>
    </message>
    <message>
        <source>English</source>
        <comment>spSkinCheckBox32</comment>
        <translation>英文</translation>
    </message>
    <message>
        <source>Save Log</source>
        <comment>spSkinCheckBox33</comment>
        <translation>啟動系統紀錄</translation>
    </message>
</context>
<context>
    <name>SysUserInfoSheet</name>
    <message>
        <source>Account:</source>
        <comment>spSkinLabel3</comment>
        <translation>帳號:</translation>
    </message>
    <message>
        <source>Name:</source>
        <comment>spSkinLabel4</comment>
        <translation>名稱:</translation>
    </message>
    <message>
        <source>Password:</source>
        <comment>spSkinLabel5</comment>
        <translation>密碼:</translation>
    </message>
    <message>
        <source>Group:</source>
        <comment>spSkinLabel6</comment>
        <translation>群組:</translation>
    </message>
    <message>
        <source>Enable:</source>
        <comment>spSkinLabel7</comment>
        <translation>啟用:</translation>
    </message>
    <message>
        <source>Remark:</source>
        <comment>spSkinLabel8</comment>
        <translation>備註:</translation>
    </message>
    <message>
        <source>Add</source>
        <comment>spSkinButton6</comment>
        <translation>新增</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>spSkinButton11</comment>
        <translation>修改</translation>
    </message>
    <message>
        <source>Save</source>
        <comment>spSkinButton7</comment>
        <translation>儲存</translation>
    </message>
    <message>
        <source>Cancel</source>
        <comment>spSkinButton8</comment>
        <translation>取消</translation>
    </message>
    <message>
        <source>Delete</source>
        <comment>spSkinButton10</comment>
        <translation>刪除資料</translation>
    </message>
    <message>
        <source>Refresh</source>
        <comment>spSkinButton9</comment>
        <translation>更新資料</translation>
    </message>
    <message>
        <source>Reports of Account</source>
        <comment>spSkinGroupBox1</comment>
        <translation>使用者列表</translation>
    </message>
    <message>
        <source>Administrators</source>
        <comment>spSkinComboBox2</comment>
        <translation>管理者</translation>
    </message>
    <message>
        <source>Users</source>
        <comment>spSkinComboBox2</comment>
        <translation>使用者</translation>
    </message>
</context>
<context>
    <name>SystemLogsSheet</name>
    <message>
        <source>System Logs</source>
        <comment>spSkinGroupBox44</comment>
        <translation>系統紀錄</translation>
    </message>
    <message>
        <source>Refresh</source>
        <comment>spSkinButton64</comment>
        <translation>更新資料</translation>
    </message>
    <message>
        <source>Delete Logs</source>
        <comment>spSkinButton76</comment>
        <translation>清除紀錄</translation>
    </message>
</context>
<context>
    <name>ToolsSheet</name>
    <message>
        <source>Source File:</source>
        <comment>spSkinShadowLabel3</comment>
        <translation>來源音檔:</translation>
    </message>
    <message>
        <source>Save As:</source>
        <comment>spSkinShadowLabel4</comment>
        <translation>目的檔:</translation>
    </message>
    <message>
        <source>Change DB:</source>
        <comment>spSkinShadowLabel5</comment>
        <translation>增減DB值:</translation>
    </message>
</context>
<context>
    <name>spSkinMainMenu1</name>
    <message>
        <source>Administration</source>
        <comment>N2</comment>
        <translation>系統管理</translation>
    </message>
    <message>
        <source>Setting</source>
        <comment>N5</comment>
        <translation>系統設定</translation>
    </message>
    <message>
        <source>System Logs</source>
        <comment>N43</comment>
        <translation>系統紀錄</translation>
    </message>
    <message>
        <source>User Accounts</source>
        <comment>N10</comment>
        <translation>使用者管理</translation>
    </message>
    <message>
        <source>Export Configuration File</source>
        <comment>N40</comment>
        <translation>匯出系統資料</translation>
    </message>
    <message>
        <source>	Import Configuration File</source>
        <comment>N41</comment>
        <translation>匯入系統資料</translation>
    </message>
    <message>
        <source>Login</source>
        <comment>N21</comment>
        <translation>登入</translation>
    </message>
    <message>
        <source>Logout</source>
        <comment>N4</comment>
        <translation>登出</translation>
    </message>
    <message>
        <source>Auto Login</source>
        <comment>N59</comment>
        <translation>自動登入</translation>
    </message>
    <message>
        <source>Change Password</source>
        <comment>N9</comment>
        <translation>更換密碼</translation>
    </message>
    <message>
        <source>File Trans.</source>
        <comment>N23</comment>
        <translation>轉檔工具</translation>
    </message>
    <message>
        <source>Sys. off</source>
        <comment>N8</comment>
        <translation>離開系統</translation>
    </message>
    <message>
        <source>Config. setting</source>
        <comment>N3</comment>
        <translation>設定管理</translation>
    </message>
    <message>
        <source>Station Set.</source>
        <comment>N11</comment>
        <translation>廣播點設定</translation>
    </message>
    <message>
        <source>Group Set.</source>
        <comment>N14</comment>
        <translation>群組設定</translation>
    </message>
    <message>
        <source>Group Naming</source>
        <comment>N16</comment>
        <translation>群組名稱設定</translation>
    </message>
    <message>
        <source>Dial-in Broad.</source>
        <comment>N38</comment>
        <translation>撥入廣播設定</translation>
    </message>
    <message>
        <source>Ext. Set.</source>
        <comment>PBX1</comment>
        <translation>分機廣播設定</translation>
    </message>
    <message>
        <source>Peer-to-Peer Set.</source>
        <comment>N37</comment>
        <translation>點對點廣播設定</translation>
    </message>
    <message>
        <source>ATA Set.</source>
        <comment>ATA1</comment>
        <translation>ATA廣播設定</translation>
    </message>
    <message>
        <source>Earthquake Warning</source>
        <comment>N57</comment>
        <translation>地震預警</translation>
    </message>
    <message>
        <source>SNTP Settings</source>
        <comment>N58</comment>
        <translation>自動對時</translation>
    </message>
    <message>
        <source>Broad. Mode</source>
        <comment>N13</comment>
        <translation>廣播模式</translation>
    </message>
    <message>
        <source>Group Broad.</source>
        <comment>N15</comment>
        <translation>群組廣播</translation>
    </message>
    <message>
        <source>Station Broad.</source>
        <comment>N20</comment>
        <translation>單點廣播</translation>
    </message>
    <message>
        <source>Broadcast Record</source>
        <comment>N45</comment>
        <translation>廣播紀錄</translation>
    </message>
    <message>
        <source>Broad. Schedule</source>
        <comment>N39</comment>
        <translation>排程廣播</translation>
    </message>
    <message>
        <source>Schedule Summary</source>
        <comment>N46</comment>
        <translation>排程總覽</translation>
    </message>
    <message>
        <source>Monthy Schedule</source>
        <comment>N28</comment>
        <translation>月排程</translation>
    </message>
    <message>
        <source>Weeky Schedule</source>
        <comment>N18</comment>
        <translation>周排程</translation>
    </message>
    <message>
        <source>Fixed Date</source>
        <comment>N19</comment>
        <translation>特定日排程</translation>
    </message>
    <message>
        <source>Today Schedule</source>
        <comment>N26</comment>
        <translation>當日排程</translation>
    </message>
    <message>
        <source>Immediately Schedule</source>
        <comment>N27</comment>
        <translation>立即執行排程</translation>
    </message>
    <message>
        <source>Monitor</source>
        <comment>N12</comment>
        <translation>監看台</translation>
    </message>
    <message>
        <source>Monitor</source>
        <comment>N33</comment>
        <translation>監看</translation>
    </message>
    <message>
        <source>Station Monitor</source>
        <comment>N36</comment>
        <translation>設備看台</translation>
    </message>
</context>
<context>
    <name>spSkinPopupMenu1</name>
    <message>
        <source>Change Name</source>
        <comment>N48</comment>
        <translation>變更名稱</translation>
    </message>
    <message>
        <source>Modify</source>
        <comment>N49</comment>
        <translation>自訂</translation>
    </message>
    <message>
        <source>Default</source>
        <comment>N50</comment>
        <translation>回復預設</translation>
    </message>
    <message>
        <source>Save Data</source>
        <comment>N52</comment>
        <translation>記憶資料</translation>
    </message>
    <message>
        <source>Clear Data</source>
        <comment>N55</comment>
        <translation>清除資料</translation>
    </message>
</context>
<context>
    <name>spSkinToolBar1</name>
    <message>
        <source>Setting</source>
        <comment>spSkinSpeedButton1</comment>
        <translation>系統設定</translation>
    </message>
    <message>
        <source>Immediately Schedule</source>
        <comment>spSkinSpeedButton7</comment>
        <translation>立即執行排程</translation>
    </message>
    <message>
        <source>Today Schedule</source>
        <comment>spSkinSpeedButton11</comment>
        <translation>當日排程</translation>
    </message>
    <message>
        <source>Monthy Schedule</source>
        <comment>spSkinSpeedButton12</comment>
        <translation>月排程</translation>
    </message>
    <message>
        <source>Fixed Date Schedule</source>
        <comment>spSkinSpeedButton3</comment>
        <translation>特定日排程</translation>
    </message>
    <message>
        <source>Weeky Schedule</source>
        <comment>spSkinSpeedButton5</comment>
        <translation>周排程</translation>
    </message>
    <message>
        <source>Station Broad.</source>
        <comment>spSkinSpeedButton6</comment>
        <translation>單點廣播</translation>
    </message>
    <message>
        <source>Group Broad.</source>
        <comment>spSkinSpeedButton8</comment>
        <translation>群組廣播</translation>
    </message>
    <message>
        <source>Cut All broadcasting</source>
        <comment>spSkinSpeedButton9</comment>
        <translation>切斷線上廣播</translation>
    </message>
    <message>
        <source>Logout</source>
        <comment>spSkinSpeedButton10</comment>
        <translation>登出</translation>
    </message>
</context>
</TS>
